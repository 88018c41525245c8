/*
 * Matches incoming replies to the single outstanding request. The requesting thread calls expect,
 * sends, then blocks in waitForReply, while the handlers pass each event to deliver on the reader
 * thread; the mutex guards the awaited, received and late state between them. A request that times
 * out moves its expectation to lateReplies, which deliver checks first.
 */
#include "audio/network/ProcessorReplies.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <chrono>

namespace
{
ExpectedReply kindOf(const velumo::CmdReply&)
{
    return {ExpectedReply::Kind::command, 0};
}

ExpectedReply kindOf(const velumo::QueryCapsReply&)
{
    return {ExpectedReply::Kind::caps, 0};
}

ExpectedReply kindOf(const velumo::ChannelAttenuation& reply)
{
    return {ExpectedReply::Kind::attenuation, reply.channel};
}
} // namespace

/** Passes every reply of one event type to the router. */
template <typename Event> class ProcessorReplies::Handler : public ovrin::ipc::EventHandler<Event>
{
public:
    // EventHandlerConnectionBase is a virtual base, so this class has to build it. The bases are
    // built before router is bound, hence attach() comes last: an event arriving earlier would use
    // an unset reference.
    Handler(ovrin::ipc::Connection& connection, ProcessorReplies& replies)
        : ovrin::ipc::EventHandlerConnectionBase(&connection),
          ovrin::ipc::EventHandler<Event>(&connection, ovrin::ipc::EventHandlerBase::Registration::deferred),
          router(replies)
    {
        this->attach();
    }

    ~Handler() override { this->detach(); }

    void onEvent(const Event& event) override { router.deliver(kindOf(event), event); }

private:
    ProcessorReplies& router;
};

ProcessorReplies::ProcessorReplies(ovrin::ipc::Connection& connection)
    : commandReplies(std::make_unique<Handler<velumo::CmdReply>>(connection, *this)),
      capsReplies(std::make_unique<Handler<velumo::QueryCapsReply>>(connection, *this)),
      attenuationReplies(std::make_unique<Handler<velumo::ChannelAttenuation>>(connection, *this))
{
}

ProcessorReplies::~ProcessorReplies()
{
    // Unregistered first: no reply reaches the state below while it goes.
    attenuationReplies.reset();
    capsReplies.reset();
    commandReplies.reset();
}

bool ProcessorReplies::mayBeMistaken(const ExpectedReply& expected) const
{
    const std::lock_guard guard(lock);
    return lateReplies.size() >= maxLateReplies ||
           std::find(lateReplies.begin(), lateReplies.end(), expected) != lateReplies.end();
}

void ProcessorReplies::forgetLateReplies()
{
    const std::lock_guard guard(lock);
    lateReplies.clear();
}

void ProcessorReplies::expect(const ExpectedReply& expected)
{
    const std::lock_guard guard(lock);
    awaited = expected;
    received.reset();
}

void ProcessorReplies::cancel()
{
    const std::lock_guard guard(lock);
    awaited.reset();
    received.reset();
}

std::optional<ProcessorReply> ProcessorReplies::waitForReply(int timeoutMs)
{
    std::unique_lock guard(lock);
    // The predicate is tested before waiting, so a reply that came between expect and this call is
    // returned at once; a timeout of 0 or less only looks.
    arrived.wait_for(guard, std::chrono::milliseconds(std::max(0, timeoutMs)),
                     [this] { return received.has_value(); });
    auto reply = std::move(received);
    // Moving from an optional leaves it holding a value, so the reset is what empties it.
    received.reset();
    if (!reply && awaited)
        lateReplies.push_back(*awaited);
    awaited.reset();
    return reply;
}

void ProcessorReplies::deliver(const ExpectedReply& kind, ProcessorReply reply)
{
    {
        const std::lock_guard guard(lock);
        // Replies come in the order of the requests: a reply of a kind that an earlier, timed-out
        // request still waits for is that request's.
        if (const auto late = std::find(lateReplies.begin(), lateReplies.end(), kind);
            late != lateReplies.end())
        {
            // One entry goes per reply. If an attenuation request for channel 3 timed out, the
            // next reply for channel 3 is dropped here, while one for channel 4 goes on to the
            // check below.
            lateReplies.erase(late);
            ++discarded;
            LOG4CPLUS_INFO(log4cplus::Logger::getRoot(), "Processor: a late reply was discarded");
            return;
        }
        // Also refuses a second reply to the same request, so the first one stands until it is
        // collected.
        if (!awaited || !(*awaited == kind) || received)
        {
            ++discarded;
            LOG4CPLUS_DEBUG(log4cplus::Logger::getRoot(),
                            "Processor: a reply that answers no request was discarded");
            return;
        }
        received = std::move(reply);
    }
    // Notified after the lock is released, so the woken thread need not wait for this one to let
    // go.
    arrived.notify_all();
}

int ProcessorReplies::getDiscardedCount() const
{
    const std::lock_guard guard(lock);
    return discarded;
}
