#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace velumo::tcpsim
{

/** What the microphone hears of the streams' entries, worked out one at a time on a thread of its own,
    in the order asked. A stream that is stopped leaves what it asked for behind: it never waits for a
    hearing under way, which on a busy machine takes seconds, so a stop is answered at once. */
class HearingQueue
{
public:
    using Work = std::function<std::vector<float>()>;
    struct Ticket;

    HearingQueue() = default;
    /** Finishes the hearing under way, if any, and drops the ones not begun. */
    ~HearingQueue();
    HearingQueue(const HearingQueue&) = delete;
    HearingQueue& operator=(const HearingQueue&) = delete;

    /** Queues a hearing. Where no thread can be started, it is worked out when taken instead. */
    std::shared_ptr<Ticket> ask(Work work);

    /** The hearing asked for, once worked out; nothing as soon as `stop` is set (the hearing is then
        left to the queue). What the work threw is thrown here. */
    std::optional<std::vector<float>> take(const std::shared_ptr<Ticket>& ticket, const std::atomic<bool>& stop);

    /** A hearing no stream will take: dropped if not begun, its result discarded otherwise. */
    void abandon(const std::shared_ptr<Ticket>& ticket);

private:
    void run();

    std::mutex lock;
    std::condition_variable queued;
    std::condition_variable heard;
    std::deque<std::shared_ptr<Ticket>> waiting;
    bool closing = false;
    std::thread worker;
};

} // namespace velumo::tcpsim
