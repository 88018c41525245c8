/*
 * Tests how a connection picks the handlers for a message, without sockets or threads.
 * LoopbackConnection dispatches inside sendEvent() on the caller's thread, so each test can check
 * its handlers right after the send. Handlers register with the connection passed to their
 * constructor and must be gone from it once destroyed, which is why the connection is declared
 * first in each test.
 */
#include "TestEvents.h"

#include "ipc/Connection.h"
#include "ipc/EventHandler.h"

#include <gtest/gtest.h>

using namespace ovrin::ipc;
using velumo::test::NumberEvent;
using velumo::test::RecordingHandler;

namespace
{
/** A connection whose sends come straight back as received messages. */
class LoopbackConnection : public Connection
{
public:
    bool isConnected() const override { return true; }
    juce::String name() const override { return "loopback"; }
    int sendDataRaw(const void*, int n) override { return n; }
    // sendMessageInt() skips the same 4 bytes at the front of the stream, so the two must change
    // together.
    int messagePrefixSize() const override { return 4; }
    bool sendMessageInt(juce::MemoryOutputStream& out, const TIpAddressAndPort&) override
    {
        const auto* bytes = static_cast<const char*>(out.getData());
        dispatchMessage(juce::MemoryBlock(bytes + 4, out.getDataSize() - 4));
        return true;
    }
};

// An event without fields, for which no test here registers a handler.
struct OtherEvent
{
    static const char* eventTypeName() { return "velumo::test::OtherEvent"; }
    void writeTo(juce::MemoryOutputStream&) const {}
    bool readFrom(juce::MemoryInputStream&) { return true; }
};

/** A catch-all handler (id 0) that counts what reaches it. */
struct CatchAll : EventHandlerBase
{
    // EventHandlerConnectionBase is a virtual base, so the most derived class has to initialise it
    // itself. The same holds for the other handlers below.
    explicit CatchAll(Connection* c) : EventHandlerConnectionBase(c), EventHandlerBase(c, 0) {}
    void handleMessage(juce::MemoryInputStream&) override { ++calls; }
    int calls = 0;
};

// Listens for NumberEvent under a sub id of the test's choice.
struct SubIdHandler : EventHandlerBase
{
    SubIdHandler(Connection* c, int sub)
        : EventHandlerConnectionBase(c), EventHandlerBase(c, EventId<NumberEvent>::id(), sub)
    {
    }
    void handleMessage(juce::MemoryInputStream&) override { ++calls; }
    int calls = 0;
};
} // namespace

TEST(Connection, TwoHandlersOfOneTypeEachReadFromTheStart)
{
    LoopbackConnection connection;
    RecordingHandler<NumberEvent> first(&connection), second(&connection);
    CatchAll catchAll(&connection);
    ASSERT_TRUE(connection.sendEvent(NumberEvent{42, "hi"}));
    ASSERT_EQ(first.received().size(), 1u);
    ASSERT_EQ(second.received().size(), 1u);
    // If both handlers shared one stream position, the second would start where the first stopped
    // and miss these fields.
    EXPECT_EQ(second.received()[0].value, 42);
    EXPECT_EQ(second.received()[0].text, "hi");
    EXPECT_EQ(catchAll.calls, 1);
}

TEST(Connection, UnhandledTypeReachesNoHandlerNotEvenCatchAll)
{
    LoopbackConnection connection;
    RecordingHandler<NumberEvent> numbers(&connection);
    CatchAll catchAll(&connection);
    connection.sendEvent(OtherEvent{});
    // The catch-all got the event in the test above because a handler for that id was registered
    // as well; id 0 alone does not make a type handled.
    EXPECT_EQ(catchAll.calls, 0);
    EXPECT_TRUE(numbers.received().empty());
}

TEST(Connection, HandlerWithOtherSubIdIsSkipped)
{
    LoopbackConnection connection;
    // sendEvent() is called without a sub id and the event goes out with 0, which matches the
    // first handler and not the one for 3.
    SubIdHandler matching(&connection, 0), other(&connection, 3);
    connection.sendEvent(NumberEvent{1, ""});
    EXPECT_EQ(matching.calls, 1);
    EXPECT_EQ(other.calls, 0);
}

TEST(Connection, UnregisteredHandlersAreNotCalledAndTruncatedBodyReachesNobody)
{
    LoopbackConnection connection;
    RecordingHandler<NumberEvent> numbers(&connection);
    {
        // Registered and destroyed before the first dispatch; an entry left in the list would lead
        // to a dead object.
        RecordingHandler<NumberEvent> gone(&connection);
    }
    // A body cut after the id: the event cannot be read, so onEvent is not called.
    juce::MemoryBlock truncated(8);
    truncated.copyFrom(&numbers.eventId, 0, 4);
    connection.dispatchMessage(truncated);
    EXPECT_TRUE(numbers.received().empty());
    connection.dispatchMessage(juce::MemoryBlock(3)); // shorter than the two header words
    connection.sendEvent(NumberEvent{5, "x"});
    // Just the complete event is counted, so the two short blocks did no harm to later
    // dispatching.
    EXPECT_EQ(numbers.received().size(), 1u);
}

TEST(Connection, HandlerDestroyedByAnEarlierHandlerIsNotCalled)
{
    LoopbackConnection connection;
    std::unique_ptr<RecordingHandler<NumberEvent>> victim;
    struct Killer : RecordingHandler<NumberEvent>
    {
        // Takes the pointer by reference because the victim does not exist yet: it must be created
        // later to stand behind this handler in the list.
        Killer(Connection* c, std::unique_ptr<RecordingHandler<NumberEvent>>& v)
            : EventHandlerConnectionBase(c), RecordingHandler<NumberEvent>(c), victim(v)
        {
        }
        void onEvent(const NumberEvent&) override { victim.reset(); }
        std::unique_ptr<RecordingHandler<NumberEvent>>& victim;
    };
    Killer killer(&connection, victim);                                    // registered first
    victim = std::make_unique<RecordingHandler<NumberEvent>>(&connection); // second in the list
    connection.sendEvent(NumberEvent{1, ""}); // the sanitizer build catches a call into the dead one
    EXPECT_EQ(victim, nullptr);
}

TEST(Connection, ExternalDispatcherTakesWholeBlocksUntilRemoved)
{
    LoopbackConnection connection;
    RecordingHandler<NumberEvent> numbers(&connection);
    int blocks = 0;
    connection.setExternalDispatcher([&](const juce::MemoryBlock&) { ++blocks; });
    connection.sendEvent(NumberEvent{1, ""});
    EXPECT_EQ(blocks, 1);
    // The external dispatcher replaces the handlers while it is set. They stay registered, so the
    // second event reaches them without any new setup.
    EXPECT_TRUE(numbers.received().empty());
    connection.removeExternalDispatcher();
    connection.sendEvent(NumberEvent{2, ""});
    EXPECT_EQ(blocks, 1);
    EXPECT_EQ(numbers.received().size(), 1u);
}

TEST(ReplyHandler, KeepsTheFirstAnswerOnly)
{
    LoopbackConnection connection;
    // Declared before the reply handler, which writes the answer into it, so that it is destroyed
    // later.
    NumberEvent target;
    ReplyHandler<NumberEvent> reply(&connection, target);
    connection.sendEvent(NumberEvent{7, "first"});
    connection.sendEvent(NumberEvent{8, "second"});
    // A wait of 0 is enough, since both answers were dispatched inside sendEvent().
    ASSERT_TRUE(reply.waitForReply(0));
    EXPECT_EQ(target.value, 7);
}
