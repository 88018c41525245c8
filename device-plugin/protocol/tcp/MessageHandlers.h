#pragma once

#include "Dispatcher.h"
#include "OvrinIOApi.h"

#include "ipc/EventHandler.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace ovrinio
{

/** A handler of message class T with this protocol's type id and payload parsing. */
template <typename T> using EventHandler = ovrin::ipc::EventHandler<T, IdType<T>, Deserializer<T>>;

/** States of a request handler. */
enum HandlerState : std::int32_t
{
    kRefused = 0,
    kAcknowledged = 1,
    kReplied = 2,
    kPending = 3
};

/** Waits for the Acknowledge of one request (a message that changes something).

    Lives on the requester's stack for one request: construct (it registers), send, wait
    (waitForAnswer), destroy. onEvent runs on the reader thread; the requester reads `state`, and
    errorMessage only after state has left kPending.
*/
class AcknowledgeHandler : public ovrinio::EventHandler<Acknowledge>
{
public:
    explicit AcknowledgeHandler(Dispatcher& dispatcher);
    ~AcknowledgeHandler() override;

    void onEvent(const Acknowledge& message) override;

    std::int32_t getState() const noexcept { return state.load(std::memory_order_acquire); }
    /** The device's text of the last refusal or acknowledgement that carried one. */
    juce::String getErrorMessage() const { return errorMessage; }
    bool hasNoTimeout() const noexcept { return noTimeout; }

protected:
    enum class Attach
    {
        now,
        byDerivedClass
    };
    AcknowledgeHandler(Dispatcher& dispatcher, Attach attach);
    void setState(std::int32_t newState) noexcept { state.store(newState, std::memory_order_release); }
    /** True when a late answer to this request may still come. */
    virtual bool answerMayStillCome() const noexcept { return getState() == kPending; }
    void releaseRequest();

    Dispatcher& dispatcher;

private:
    juce::String errorMessage;
    const bool noTimeout;
    std::atomic<std::int32_t> state{kPending};
    bool released = false;
};

/** Waits for the reply of type T to a query, or for the Acknowledge that refuses it. The reply
    lands in the caller's target when one is given, else in the handler's own copy. */
template <typename T> class MessageHandler : public ovrinio::EventHandler<T>, public AcknowledgeHandler
{
public:
    explicit MessageHandler(Dispatcher& d, T* replyTarget = nullptr)
        : ovrin::ipc::EventHandlerConnectionBase(d.getConnection()),
          ovrinio::EventHandler<T>(d.getConnection(), ovrin::ipc::EventHandlerBase::Registration::deferred),
          AcknowledgeHandler(d, Attach::byDerivedClass), replyTarget(replyTarget)
    {
        d.fenceStaleAnswers();
        ovrinio::EventHandler<T>::attach();
        ovrinio::EventHandler<Acknowledge>::attach();
    }

    ~MessageHandler() override
    {
        ovrinio::EventHandler<T>::detach();
        releaseRequest();
    }

    using AcknowledgeHandler::onEvent;
    void onEvent(const T& message) override
    {
        auto& destination = replyTarget != nullptr ? *replyTarget : reply;
        if (&message != &destination)
        {
            destination.Clear();
            destination.MergeFrom(message);
        }
        setState(kReplied);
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

/** Polls the handler every 10 ms until it leaves kPending or timeoutMs has passed (without end
    when the dispatcher does not use time-outs). Returns the state. Requester's thread. */
std::int32_t waitForAnswer(const AcknowledgeHandler& handler, int timeoutMs);

/** Sends a message through the handler's dispatcher and waits for the answer: the handler state,
    or -1 when the send failed (nothing is waited for then). */
template <typename T>
std::int32_t sendAndWait(Dispatcher& dispatcher, const T& message, const AcknowledgeHandler& handler,
                         int timeoutMs)
{
    if (dispatcher.checkAndSendMessage(message) != 0)
        return -1;
    return waitForAnswer(handler, timeoutMs);
}

/** Notes the Pong that answers a fence Ping. */
class PongWaiter : public ovrinio::EventHandler<Pong>
{
public:
    explicit PongWaiter(Dispatcher& d);
    ~PongWaiter() override { detach(); }
    void onEvent(const Pong&) override { received.store(true); }
    bool arrived() const noexcept { return received.load(); }

private:
    std::atomic<bool> received{false};
};

} // namespace ovrinio
