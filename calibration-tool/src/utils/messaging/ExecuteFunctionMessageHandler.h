#pragma once

#include "utils/messaging/ExecuteFunctionMessage.h"
#include "utils/messaging/MessageListenerHandler.h"

#include <map>
#include <memory>

namespace utility
{
/**
    Runs functions on the message thread for code on any thread. Services that need this derive from
    it (the task registry, the look and feel, the data proxy, ...).

    A function posted with a delay waits, from the moment its message is handled, in a queue ordered by
    due time and then by order of handling. Destroying the handler runs every function still queued at
    once, earliest first: an owner whose delayed functions touch its own members must let them run
    (runPendingFunctionsNow) while those members still exist.
*/
class ExecuteFunctionMessageHandler : public MessageListenerHandler<ExecuteFunctionMessage>
{
public:
    /** Holds the delayed functions of one handler and runs each when it is due. Message thread. */
    class DelayedExecutionHandler : public juce::Timer
    {
    public:
        DelayedExecutionHandler() = default;
        /** Runs every queued function now, earliest due first, then stops the timer. */
        ~DelayedExecutionHandler() override;

        /** Queues the message's function, due at now + delay. Message thread. */
        void add(std::unique_ptr<ExecuteFunctionMessage> message);

        /** Runs every entry that is due, in queue order, then re-arms for the next one. */
        void timerCallback() override;

        /** Runs every queued function now, earliest due first. */
        void runAllNow();

        /** Number of functions waiting. Message thread. */
        std::size_t getNumPending() const { return queue.size(); }

    private:
        void armForEarliest();

        std::multimap<juce::int64, std::unique_ptr<ExecuteFunctionMessage>> queue;

        JUCE_DECLARE_NON_COPYABLE(DelayedExecutionHandler)
    };

    ExecuteFunctionMessageHandler() = default;
    ~ExecuteFunctionMessageHandler() override = default;

    /**
        Posts the function to run on the message thread; with a delay in milliseconds it runs no earlier
        than that long after its message is handled. Any thread. Functions posted with delay 0 run in
        posting order, after every message posted earlier. An empty function is ignored.
    */
    void executeFunction(std::function<void()> function, std::int32_t delayMs = 0) const;

    /** Message thread: runs the function now or queues it. */
    void handleMessage(const ExecuteFunctionMessage& message) override;
    using MessageListenerHandler<ExecuteFunctionMessage>::handleMessage;

    /** Number of delayed functions handled and waiting for their due time. Message thread. */
    std::size_t getNumDelayedPending() const { return delayedExecution.getNumPending(); }

protected:
    /** Runs the queued delayed functions now. Message thread. */
    void runPendingFunctionsNow() { delayedExecution.runAllNow(); }

private:
    DelayedExecutionHandler delayedExecution;
};
} // namespace utility
