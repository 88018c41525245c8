#include "utils/net/BoundedFormPost.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr auto watchStep = std::chrono::milliseconds(20);

/** juce's own limits (a connect timeout and a low-speed rule, both in whole seconds) are set past the
    deadline, so that the watcher is what ends a stalled exchange and its outcome says why. */
constexpr int juceLimitMarginMs = 2000;

/**
    Watches one transfer on a thread of its own: cancels the stream once the deadline has passed or
    shouldStop is true. The destructor ends the watch and joins the thread; the outcome is read after
    that.
*/
class TransferWatch
{
public:
    TransferWatch(juce::WebInputStream& watched, Clock::time_point deadlineToKeep,
                  const std::function<bool()>& stopCheck)
        : stream(watched), deadline(deadlineToKeep), shouldStop(stopCheck), thread([this] { watch(); })
    {
    }

    ~TransferWatch() { stop(); }

    /** Ends the watch and joins its thread; after it nothing touches the stream from the watcher.
        Calling thread of the exchange. */
    void stop()
    {
        {
            const std::lock_guard guard(lock);
            finished = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
    }

    /** Why the watch ended the transfer, if it did. Only after stop. */
    std::optional<FormPostOutcome> firedOutcome() const { return fired; }

private:
    // Watcher thread.
    void watch()
    {
        std::unique_lock guard(lock);
        while (!finished)
        {
            if (Clock::now() >= deadline)
                fired = FormPostOutcome::timedOut;
            else if (shouldStop && shouldStop())
                fired = FormPostOutcome::cancelled;
            if (fired)
                break;
            wake.wait_until(guard, std::min(deadline, Clock::now() + watchStep));
        }
        guard.unlock();
        // juce's stream may be cancelled from another thread: a blocked connect or read returns.
        if (fired)
            stream.cancel();
    }

    juce::WebInputStream& stream;
    const Clock::time_point deadline;
    const std::function<bool()>& shouldStop;
    std::mutex lock;
    std::condition_variable wake;
    bool finished = false;
    std::optional<FormPostOutcome> fired;
    std::thread thread;
};
} // namespace

juce::String describeFormPostOutcome(FormPostOutcome outcome)
{
    switch (outcome)
    {
    case FormPostOutcome::complete:
        return "complete";
    case FormPostOutcome::noConnection:
        return "no connection";
    case FormPostOutcome::timedOut:
        return "timed out";
    case FormPostOutcome::cancelled:
        return "cancelled";
    case FormPostOutcome::tooLarge:
        return "too large";
    case FormPostOutcome::truncated:
        return "truncated";
    }
    return "unknown";
}

FormPostReply postFormBounded(const juce::URL& url, const FormPostLimits& limits)
{
    const auto start = Clock::now();
    FormPostReply reply;
    juce::WebInputStream stream(url, true);
    stream.withConnectionTimeout(limits.totalTimeoutMs + juceLimitMarginMs);
    stream.withNumRedirectsToFollow(0);

    std::optional<FormPostOutcome> outcome;
    std::int64_t announced = -1;
    TransferWatch watch(stream, start + std::chrono::milliseconds(limits.totalTimeoutMs), limits.shouldStop);
    const bool connected = stream.connect(nullptr);
    if (connected)
    {
        reply.statusCode = stream.getStatusCode();
        announced = stream.getTotalLength();
        if (announced > static_cast<std::int64_t>(limits.maxBodyBytes))
            outcome = FormPostOutcome::tooLarge;
        else if (announced > 0)
            reply.body.reserve(static_cast<std::size_t>(announced));
        // juce's stream copies out of, and shifts, its own buffer on each read: a chunk larger than what
        // one step of the transfer brings empties that buffer each time and keeps the cost linear.
        std::vector<char> chunk(std::size_t(1) << 20);
        while (!outcome)
        {
            // read blocks until the chunk is full, the reply has ended or the watch has cancelled it.
            const int got = stream.read(chunk.data(), static_cast<int>(chunk.size()));
            if (got <= 0)
                break;
            const auto needed = reply.body.size() + static_cast<std::size_t>(got);
            if (needed > limits.maxBodyBytes)
            {
                outcome = FormPostOutcome::tooLarge;
                break;
            }
            // Geometric growth (a large body costs a few copies, not one per chunk), never past the cap.
            if (needed > reply.body.capacity())
                reply.body.reserve(
                    std::min(std::max(needed, 2 * reply.body.capacity()), limits.maxBodyBytes));
            reply.body.append(chunk.data(), static_cast<std::size_t>(got));
        }
    }
    watch.stop();

    if (const auto fired = watch.firedOutcome(); fired && !outcome)
        outcome = fired;
    if (!outcome)
    {
        // Without a status line nothing was answered; with one, an error of the stream or fewer bytes
        // than announced mean the peer ended the reply early.
        const auto size = static_cast<std::int64_t>(reply.body.size());
        if (!connected || reply.statusCode == 0)
            outcome = FormPostOutcome::noConnection;
        else if (stream.isError() || (announced >= 0 && size != announced))
            outcome = FormPostOutcome::truncated;
        else
            outcome = FormPostOutcome::complete;
    }
    reply.outcome = *outcome;
    reply.elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return reply;
}
