#pragma once

#include "Dispatcher.h"
#include "OvrinIOApi.h"

#include "ipc/EventHandler.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <limits>
#include <functional>

namespace ovrinio
{

/** A handler of message class T with this protocol's type id and payload parsing. */
template <typename T> using EventHandler = ovrin::ipc::EventHandler<T, IdType<T>, Deserializer<T>>;

/** States of a request handler, and the outcomes of a wait. */
enum HandlerState : std::int32_t
{
    kRefused = 0,
    kAcknowledged = 1,
    kReplied = 2,
    kPending = 3,        ///< no answer (yet, or within the deadline)
    kConnectionLost = 4, ///< the connection ended while the request waited
    kCancelled = 5       ///< the requester's cancel predicate answered true
};

/** Whether a request is fenced off from older answers (see Dispatcher). */
enum class Fence
{
    afterAbandonedRequest, ///< only when an earlier request was given up
    always                 ///< every time: also duplicates of answered requests are kept out
};

/** Waits for the Acknowledge of one request (a message that changes something).

    Lives on the requester's stack for one request: construct (it registers and starts the request's
    clock), send, wait (waitForAnswer), destroy. onEvent runs on the reader thread. The first answer
    is kept and every later one ignored, so what the requester reads never changes under it; once
    the requester gives up, nothing is taken any more. The error text is read after the wait.
*/
class AcknowledgeHandler : public ovrinio::EventHandler<Acknowledge>
{
public:
    explicit AcknowledgeHandler(Dispatcher& dispatcher, Fence fence = Fence::afterAbandonedRequest);
    ~AcknowledgeHandler() override;

    void onEvent(const Acknowledge& message) override;

    /** kPending until the first answer has been stored. */
    std::int32_t getState() const noexcept
    {
        const auto s = state.load(std::memory_order_acquire);
        return s == kStoring || s == kClosed ? std::int32_t(kPending) : s;
    }
    /** The device's text of the acknowledgement taken, when it carried one. */
    juce::String getErrorMessage() const { return getState() == kPending ? juce::String() : errorMessage; }
    bool hasNoTimeout() const noexcept { return noTimeout; }
    /** When the request's clock started (ms, wall clock): its deadline counts from here. */
    std::int64_t startedAtMs() const noexcept { return startTime; }
    Dispatcher& getDispatcher() const noexcept { return dispatcher; }

    /** Requester: takes no answer from now on, and returns the state then (an answer that came
        first is kept). Waits for an answer being stored at that moment. */
    std::int32_t close() const noexcept;

protected:
    enum class Attach
    {
        now,
        byDerivedClass
    };
    AcknowledgeHandler(Dispatcher& dispatcher, Attach attach, Fence fence);
    /** Called by a derived class once its own handlers are attached. */
    void beginRequest(Fence fence);
    /** Reader thread: true when this answer is the first one and may be stored; then publish()
        must follow. */
    bool claim() noexcept;
    void publish(std::int32_t newState) noexcept { state.store(newState, std::memory_order_release); }
    /** True when a late answer to this request may still come. */
    virtual bool answerMayStillCome() const noexcept { return getState() == kPending; }
    void releaseRequest();

    Dispatcher& dispatcher;

private:
    static constexpr std::int32_t kStoring = 100; // the reader thread is storing the first answer
    static constexpr std::int32_t kClosed = 101;  // the requester gave up before any answer

    juce::String errorMessage;
    const bool noTimeout;
    const std::int64_t startTime;
    // Until the fence is sent, nothing that arrives can be this request's answer: the largest number
    // is a fence never reached. Written by the requester, read by the reader thread.
    std::atomic<std::uint64_t> fenceNumber{std::numeric_limits<std::uint64_t>::max()};
    mutable std::atomic<std::int32_t> state{kPending};
    bool released = false;
};

/** Waits for the reply of type T to a query, or for the Acknowledge that refuses it. The reply
    lands in the caller's target when one is given, else in the handler's own copy. */
template <typename T> class MessageHandler : public ovrinio::EventHandler<T>, public AcknowledgeHandler
{
public:
    explicit MessageHandler(Dispatcher& d, T* replyTarget = nullptr,
                            Fence fence = Fence::afterAbandonedRequest)
        : ovrin::ipc::EventHandlerConnectionBase(d.getConnection()),
          ovrinio::EventHandler<T>(d.getConnection(), ovrin::ipc::EventHandlerBase::Registration::deferred),
          AcknowledgeHandler(d, Attach::byDerivedClass, fence), replyTarget(replyTarget)
    {
        ovrinio::EventHandler<T>::attach();
        beginRequest(fence);
    }

    ~MessageHandler() override
    {
        ovrinio::EventHandler<T>::detach();
        releaseRequest();
    }

    using AcknowledgeHandler::onEvent;
    void onEvent(const T& message) override
    {
        if (!claim())
            return;
        auto& destination = replyTarget != nullptr ? *replyTarget : reply;
        if (&message != &destination)
        {
            destination.Clear();
            destination.MergeFrom(message);
        }
        publish(kReplied);
    }

    /** The reply, when it landed in the handler (valid while the handler exists). */
    const T& getReply() const noexcept { return reply; }

private:
    bool answerMayStillCome() const noexcept override
    {
        const auto s = getState();
        return s == kPending || s == kAcknowledged; // a reply may follow an acknowledgement
    }

    T reply;
    T* replyTarget;
};

/** Polls the handler every 10 ms until it leaves kPending and returns its state. Gives up with
    kPending when timeoutMs have passed since the handler was made (with time limits off, after the
    settings' untimedAnswerLimitMs instead), with kConnectionLost as soon as the connection is gone,
    and with kCancelled as soon as `cancelled` answers true. After giving up the handler takes no
    answer. Requester's thread. */
std::int32_t waitForAnswer(const AcknowledgeHandler& handler, int timeoutMs,
                           const std::function<bool()>& cancelled = {});

/** Sends a message through the handler's dispatcher and waits for the answer: the handler state,
    or -1 when the send failed (nothing is waited for then). */
template <typename T>
std::int32_t sendAndWait(Dispatcher& dispatcher, const T& message, const AcknowledgeHandler& handler,
                         int timeoutMs, const std::function<bool()>& cancelled = {})
{
    if (dispatcher.checkAndSendMessage(message) != 0)
    {
        handler.close();
        return -1;
    }
    return waitForAnswer(handler, timeoutMs, cancelled);
}

} // namespace ovrinio
