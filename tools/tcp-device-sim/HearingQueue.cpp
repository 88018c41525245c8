/*
 * Runs slow jobs one by one on a single worker thread and hands each result back through a ticket.
 * ask queues a ticket, run works it out, and take waits for it or gives it up. One mutex guards
 * the queue and the tickets' fields; it is released while a job runs. `queued` wakes the worker
 * and `heard` the threads waiting in take.
 */
#include "HearingQueue.h"

#include <chrono>
#include <system_error>

namespace velumo::tcpsim
{

struct HearingQueue::Ticket
{
    Work work;
    bool queued = false;
    bool done = false;
    bool abandoned = false;
    std::vector<float> heard;
    std::exception_ptr error;
};

HearingQueue::~HearingQueue()
{
    {
        const std::lock_guard guard(lock);
        // Set under the lock, so the worker cannot miss it between checking its condition and
        // going to sleep.
        closing = true;
    }
    queued.notify_all();
    if (worker.joinable())
        worker.join();
}

std::shared_ptr<HearingQueue::Ticket> HearingQueue::ask(Work work)
{
    auto ticket = std::make_shared<Ticket>();
    ticket->work = std::move(work);
    const std::lock_guard guard(lock);
    // The thread starts with the first request. After a failed start the next request tries again.
    if (!worker.joinable())
    {
        try
        {
            worker = std::thread([this] { run(); });
        }
        catch (const std::system_error&)
        {
            return ticket; // no thread to spare: worked out when taken
        }
    }
    ticket->queued = true;
    waiting.push_back(ticket);
    queued.notify_one();
    return ticket;
}

std::optional<std::vector<float>> HearingQueue::take(const std::shared_ptr<Ticket>& ticket,
                                                     const std::atomic<bool>& stop)
{
    std::unique_lock guard(lock);
    // Never queued, so the work runs here on the caller's thread, without the lock and without
    // looking at `stop`.
    if (!ticket->queued)
    {
        auto work = std::move(ticket->work);
        guard.unlock();
        return work();
    }
    // The stop flag has no condition variable of its own: it is looked at every few milliseconds.
    while (!ticket->done)
    {
        // Only looked at while the result is missing: a finished one is returned even if stop is
        // set.
        if (stop)
        {
            ticket->abandoned = true;
            return std::nullopt;
        }
        heard.wait_for(guard, std::chrono::milliseconds(2));
    }
    if (ticket->error)
        std::rethrow_exception(ticket->error);
    return std::move(ticket->heard);
}

void HearingQueue::abandon(const std::shared_ptr<Ticket>& ticket)
{
    const std::lock_guard guard(lock);
    ticket->abandoned = true;
    ticket->heard.clear();
}

void HearingQueue::run()
{
    std::unique_lock guard(lock);
    for (;;)
    {
        queued.wait(guard, [this] { return closing || !waiting.empty(); });
        // Checked before the queue, so tickets still waiting are not begun.
        if (closing)
            return;
        const auto ticket = waiting.front();
        waiting.pop_front();
        if (ticket->abandoned)
            continue;
        auto work = std::move(ticket->work);
        guard.unlock();
        std::vector<float> result;
        std::exception_ptr error;
        try
        {
            result = work();
        }
        catch (...)
        {
            // An exception leaving the thread's function would end the program; it is kept for
            // take to throw.
            error = std::current_exception();
        }
        guard.lock();
        // Asked again, because the ticket may have been abandoned while the lock was released.
        if (!ticket->abandoned)
        {
            ticket->heard = std::move(result);
            ticket->error = error;
        }
        ticket->done = true;
        // Several streams may be waiting for different tickets, so all wake and check their own.
        heard.notify_all();
    }
}

} // namespace velumo::tcpsim
