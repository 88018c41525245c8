/*
 * Exercises work handed to the JUCE message thread: typed messages dispatched to one handler per
 * type, and functions queued from different threads to run there, at once or after a delay. The
 * test body itself runs on the message thread, so nothing posted is handled until it pumps the
 * loop with runMessageLoopUntil. Logs and counters are locals captured by reference, so a queued
 * function must have run or been dropped before they go out of scope.
 */
#include "utils/messaging/ExecuteFunctionMessageHandler.h"
#include "utils/messaging/MessageListenerHandler.h"
#include "utils/testsupport/MessageLoop.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using testsupport::runMessageLoopUntil;

struct NumberMessage : juce::Message
{
    explicit NumberMessage(int v) : value(v) {}
    int value;
};

struct TextMessage : juce::Message
{
    explicit TextMessage(juce::String t) : text(std::move(t)) {}
    juce::String text;
};

struct OtherMessage : juce::Message
{
};

/** Handles two message types through one listener and records what reached it. */
class Receiver : public utility::MessageListenerHandler<NumberMessage>,
                 public utility::MessageListenerHandler<TextMessage>
{
public:
    void handleMessage(const NumberMessage& m) override { log.add("n" + juce::String(m.value)); }
    void handleMessage(const TextMessage& m) override { log.add("t" + m.text); }
    void unhandledMessage(const juce::Message&) override { log.add("unhandled"); }
    juce::StringArray log;
};

/** Records the order in which functions ran and on which thread. */
struct RunLog
{
    void add(const juce::String& entry)
    {
        const std::lock_guard<std::mutex> guard(lock);
        entries.add(entry);
        // The flag is set but not cleared, so a single call off the message thread is remembered
        // to the end of the test.
        if (!juce::MessageManager::getInstance()->isThisTheMessageThread())
            offMessageThread = true;
    }
    // Returns a copy made under the lock, so a caller does not read the array while another thread
    // appends to it.
    juce::StringArray get() const
    {
        const std::lock_guard<std::mutex> guard(lock);
        return entries;
    }
    int size() const { return get().size(); }

    mutable std::mutex lock;
    juce::StringArray entries;
    std::atomic<bool> offMessageThread{false};
};

class Messaging : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
};

TEST_F(Messaging, TypedMessagesReachTheirHandlersInPostingOrder)
{
    Receiver receiver;
    receiver.postMessage(new NumberMessage(1));
    receiver.postMessage(new TextMessage("a"));
    receiver.postMessage(new OtherMessage());
    receiver.postMessage(new NumberMessage(2));
    ASSERT_TRUE(runMessageLoopUntil([&] { return receiver.log.size() == 4; }));
    EXPECT_EQ(receiver.log.joinIntoString(","), "n1,ta,unhandled,n2");
}

TEST_F(Messaging, MessageToADestroyedReceiverIsDropped)
{
    auto receiver = std::make_unique<Receiver>();
    receiver->postMessage(new NumberMessage(1));
    // The message is still queued at this point, because the loop has not run since it was posted.
    receiver.reset();

    Receiver witness;
    // Posted after the first message, so once the witness has been served the message to the
    // deleted receiver has had its turn too.
    witness.postMessage(new NumberMessage(2));
    ASSERT_TRUE(runMessageLoopUntil([&] { return witness.log.size() == 1; }));
}

TEST_F(Messaging, FunctionsFromWorkersRunOnTheMessageThreadAfterEarlierMessages)
{
    utility::ExecuteFunctionMessageHandler handler;
    RunLog log;

    handler.executeFunction([&] { log.add("first"); });
    std::thread worker([&] { handler.executeFunction([&] { log.add("from worker"); }, 0); });
    // Joining before the next post fixes the posting order, so "from worker" must come between the
    // other two.
    worker.join();
    handler.executeFunction([&] { log.add("last"); });

    ASSERT_TRUE(runMessageLoopUntil([&] { return log.size() == 3; }));
    EXPECT_EQ(log.get().joinIntoString(","), "first,from worker,last");
    EXPECT_FALSE(log.offMessageThread);
}

TEST_F(Messaging, DelayedFunctionsRunInDueOrderThenInOrderOfHandling)
{
    utility::ExecuteFunctionMessageHandler handler;
    RunLog log;

    // All posted before the loop runs, so they are handled within the same few milliseconds.
    handler.executeFunction([&] { log.add("500"); }, 500);
    // Three functions with the same delay show that ties keep their posting order, while "500",
    // posted first, must still run last.
    handler.executeFunction([&] { log.add("20a"); }, 20);
    handler.executeFunction([&] { log.add("now"); }, 0);
    handler.executeFunction([&] { log.add("20b"); }, 20);
    handler.executeFunction([&] { log.add("20c"); }, 20);

    ASSERT_TRUE(runMessageLoopUntil([&] { return log.size() == 5; }));
    EXPECT_EQ(log.get().joinIntoString(","), "now,20a,20b,20c,500");
    EXPECT_FALSE(log.offMessageThread);
}

TEST_F(Messaging, DelayCountsFromHandlingAndIsNeverShortened)
{
    utility::ExecuteFunctionMessageHandler handler;
    juce::int64 handledAt = 0, ranAt = 0;

    handler.executeFunction(
        [&]
        {
            // Read just before the delayed function is posted, so the measured gap may exceed 30
            // ms but must not fall below it.
            handledAt = juce::Time::currentTimeMillis();
            handler.executeFunction([&] { ranAt = juce::Time::currentTimeMillis(); }, 30);
        });
    ASSERT_TRUE(runMessageLoopUntil([&] { return ranAt != 0; }));
    EXPECT_GE(ranAt - handledAt, 30);
}

TEST_F(Messaging, DestroyingTheHandlerRunsQueuedFunctionsAtOnceEarliestFirst)
{
    RunLog log;
    {
        utility::ExecuteFunctionMessageHandler handler;
        handler.executeFunction([&] { log.add("c"); }, 62000);
        handler.executeFunction([&] { log.add("a"); }, 60000);
        handler.executeFunction([&] { log.add("b"); }, 61000);
        handler.executeFunction([&] { log.add("far"); }, -1); // unsigned: about 49.7 days
        // All four functions must have moved from the message queue to the delayed queue before
        // the handler dies; one still in the message queue would be dropped, as the next test
        // shows.
        ASSERT_TRUE(runMessageLoopUntil([&] { return handler.getNumDelayedPending() == 4; }));
        EXPECT_EQ(log.size(), 0) << "nothing is due yet";
    }
    // The order follows the due times of 60000, 61000, 62000 and 4294967295 ms, not the posting
    // order c, a, b, far.
    EXPECT_EQ(log.get().joinIntoString(","), "a,b,c,far");
}

TEST_F(Messaging, FunctionForADestroyedHandlerNeverRuns)
{
    RunLog log;
    auto handler = std::make_unique<utility::ExecuteFunctionMessageHandler>();
    handler->executeFunction([&] { log.add("never"); });
    handler.reset();

    utility::ExecuteFunctionMessageHandler witness;
    witness.executeFunction([&] { log.add("witness"); });
    ASSERT_TRUE(runMessageLoopUntil([&] { return log.size() >= 1; }));
    // The extra 20 ms give a wrongly kept function time to run and spoil the log.
    testsupport::runMessageLoopFor(20);
    EXPECT_EQ(log.get().joinIntoString(","), "witness");
}

TEST_F(Messaging, ManyWorkersPostingAtOnceLoseNothing)
{
    utility::ExecuteFunctionMessageHandler handler;
    std::atomic<int> ran{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back(
            [&]
            {
                // Delays of 0, 1 and 2 ms mix immediate and delayed functions; 4 workers with 250
                // posts each make the 1000 awaited below.
                for (int i = 0; i < 250; ++i)
                    handler.executeFunction([&] { ++ran; }, i % 3);
            });
    for (auto& w : workers)
        w.join();
    ASSERT_TRUE(runMessageLoopUntil([&] { return ran == 1000; }));
}

TEST_F(Messaging, ThrowingDelayedFunctionLeavesTheOthersArmed)
{
    utility::ExecuteFunctionMessageHandler::DelayedExecutionHandler delayed;
    RunLog log;
    // Due well after the throwing one, even on a loaded machine.
    delayed.add(std::make_unique<utility::ExecuteFunctionMessage>([&] { log.add("later"); }, 500));
    // With a delay of 0 the function runs inside add() itself, so its exception comes straight out
    // of this call and can be caught here instead of in the message loop.
    EXPECT_THROW(delayed.add(std::make_unique<utility::ExecuteFunctionMessage>(
                     [] { throw std::runtime_error("fails"); }, 0)),
                 std::runtime_error);
    EXPECT_EQ(delayed.getNumPending(), 1u) << "the throwing entry has left the queue";
    ASSERT_TRUE(runMessageLoopUntil([&] { return log.size() == 1; })) << "the other one still runs";
}
} // namespace
