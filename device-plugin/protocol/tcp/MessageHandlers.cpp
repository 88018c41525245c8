/*
 * Settles one request between the requester and the reader thread. Both try to move the state away
 * from kPending by compare-exchange, so either the first answer is stored or the request is
 * closed. An answer counts only after the dispatcher reports the request's fence as reached.
 * waitForAnswer polls that state and closes the handler when it gives up.
 */
#include "MessageHandlers.h"

#include <thread>

namespace ovrinio
{

AcknowledgeHandler::AcknowledgeHandler(Dispatcher& d, Fence fence) : AcknowledgeHandler(d, Attach::now, fence)
{
}

AcknowledgeHandler::AcknowledgeHandler(Dispatcher& d, Attach attach, Fence fence)
    : ovrin::ipc::EventHandlerConnectionBase(d.getConnection()), ovrinio::EventHandler<Acknowledge>(
                                                                     d.getConnection(),
                                                                     Registration::deferred),
      dispatcher(d), noTimeout(!d.usesTimeouts()), startTime(juce::Time::currentTimeMillis())
{
    if (attach == Attach::now)
        beginRequest(fence);
}

void AcknowledgeHandler::beginRequest(Fence fence)
{
    ovrinio::EventHandler<Acknowledge>::attach();
    // Registered first: whatever arrives before the fence's Pong is seen, and ignored.
    fenceNumber.store(dispatcher.fenceStaleAnswers(fence == Fence::always), std::memory_order_release);
}

AcknowledgeHandler::~AcknowledgeHandler()
{
    releaseRequest();
}

void AcknowledgeHandler::releaseRequest()
{
    // A MessageHandler calls this from its own destructor, while its override of
    // answerMayStillCome is still in effect; the base destructor's second call then does nothing.
    if (released)
        return;
    released = true;
    // Closing comes before detaching, so an answer arriving in between is turned away by claim().
    close();
    ovrinio::EventHandler<Acknowledge>::detach();
    if (answerMayStillCome())
        dispatcher.noteAbandonedRequest();
}

bool AcknowledgeHandler::claim() noexcept
{
    if (!dispatcher.fenceReached(fenceNumber.load(std::memory_order_acquire)))
        return false; // an answer to something older
    auto expected = std::int32_t(kPending);
    return state.compare_exchange_strong(expected, kStoring, std::memory_order_acq_rel);
}

std::int32_t AcknowledgeHandler::close() const noexcept
{
    for (;;)
    {
        auto expected = std::int32_t(kPending);
        if (state.compare_exchange_strong(expected, kClosed, std::memory_order_acq_rel))
        {
            // The largest number means beginRequest has not stored a fence yet, so there is
            // nothing to forget.
            const auto fence = fenceNumber.load(std::memory_order_acquire);
            if (fence != std::numeric_limits<std::uint64_t>::max() && !dispatcher.fenceReached(fence))
                dispatcher.forgetOutstandingPongs();
            return kPending;
        }
        // The failed exchange left the actual state in `expected`: an earlier close reads as
        // kPending again, anything else is the answer that won.
        if (expected != kStoring)
            return expected == kClosed ? std::int32_t(kPending) : expected;
        std::this_thread::yield(); // the reader thread is storing an answer right now
    }
}

void AcknowledgeHandler::onEvent(const Acknowledge& message)
{
    if (!claim())
        return;
    if (message.has_errormessage())
        errorMessage =
            juce::String::fromUTF8(message.errormessage().data(), int(message.errormessage().size()));
    // The text must be written before this release store; a requester that sees the new state then
    // also sees the text.
    publish(message.ok() ? kAcknowledged : kRefused);
}

std::int32_t waitForAnswer(const AcknowledgeHandler& handler, int timeoutMs,
                           const std::function<bool()>& cancelled)
{
    auto& dispatcher = handler.getDispatcher();
    const auto limit = handler.hasNoTimeout() ? dispatcher.settings().untimedAnswerLimitMs : timeoutMs;
    // Time spent sending counts too: with a start at 1000 and a limit of 200 the deadline is 1200,
    // so a send that took 150 leaves 50. A negative limit acts as 0.
    const auto deadline = handler.startedAtMs() + std::max(0, limit);
    for (;;)
    {
        const auto state = handler.getState();
        if (state != kPending)
            return state;
        const auto* connection = dispatcher.getConnection();
        if (connection == nullptr || !connection->isConnected())
        {
            // An answer may have been stored since getState() was read; close() returns it, and it
            // takes precedence over the lost connection.
            const auto last = handler.close();
            return last == kPending ? std::int32_t(kConnectionLost) : last;
        }
        if (cancelled && cancelled())
        {
            const auto last = handler.close();
            return last == kPending ? std::int32_t(kCancelled) : last;
        }
        if (juce::Time::currentTimeMillis() >= deadline)
            return handler.close();
        juce::Thread::sleep(10);
    }
}

} // namespace ovrinio
