// Sending within the message limit, checking received frames, and the request handlers, over a
// connection fake that records what is written and lets the test inject received frames.
#include "tcp/Dispatcher.h"
#include "tcp/MessageHandlers.h"

#include "SimFrameCodec.h"

#include <gtest/gtest.h>

using namespace ovrinio;

namespace
{
// Stands in for the wire in both directions. Outgoing bytes pile up in written, while injected
// frames enter through the base class's dispatchMessage, so they reach whichever dispatcher is
// attached to the connection. Nothing resets written or sends between calls.
class FakeConnection : public ovrin::ipc::Connection
{
public:
    bool isConnected() const override { return connected; }
    juce::String name() const override { return "fake"; }
    int sendDataRaw(const void* data, int n) override
    {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        written.insert(written.end(), bytes, bytes + n);
        ++sends;
        // The bytes are recorded in full even when a short write is simulated, so the sender can
        // notice the failure only from the returned count.
        return shortWrite ? n - 1 : n;
    }
    int messagePrefixSize() const override { return 8; }
    bool sendMessageInt(juce::MemoryOutputStream&, const ovrin::ipc::TIpAddressAndPort&) override
    {
        return false;
    }

    /** Delivers a frame as the receive path would: the bytes after the length word. */
    void receive(const velumo::tcpsim::Bytes& wholeFrame)
    {
        // The skipped 7 bytes are the 3 that open the frame and the 4-byte length. What remains is
        // type id, checksum and payload. A frame shorter than 7 bytes would make the size
        // subtraction wrap around.
        dispatchMessage(juce::MemoryBlock(wholeFrame.data() + 7, wholeFrame.size() - 7));
    }
    template <typename T> void receive(const T& message)
    {
        // Partial serialization lets a test inject a message that lacks required fields.
        receive(velumo::tcpsim::encodeSimFrame(velumo::tcpsim::deviceTypeId(T::descriptor()->full_name()),
                                               message.SerializePartialAsString()));
    }

    std::vector<std::uint8_t> written;
    int sends = 0;
    bool shortWrite = false;
    bool connected = true;
};

struct DispatcherFixture : testing::Test
{
    DispatcherFixture()
    {
        auto owned = std::make_unique<FakeConnection>();
        // The raw pointer has to be taken before the move. The dispatcher owns the connection
        // afterwards, so this pointer is good only while the dispatcher lives.
        connection = owned.get();
        dispatcher = std::make_unique<Dispatcher>(std::move(owned), true);
    }

    /** A Volume message whose whole frame is exactly frameSize bytes. */
    static Volume volumeWithFrameSize(std::size_t frameSize)
    {
        Volume v;
        v.set_deviceindex(0);
        v.set_volume(0.5f);
        // Setting the empty string first puts the field's tag and length byte into the size, so
        // the loop starts from a message that already has every field.
        v.set_description("");
        // Each character adds one byte, except where the length prefix itself grows, as from 127
        // to 128 characters, which adds two. A size skipped that way, or one below the starting
        // size, fails the check that follows.
        while (15 + v.ByteSizeLong() < frameSize)
            v.mutable_description()->push_back('d');
        EXPECT_EQ(15 + v.ByteSizeLong(), frameSize);
        return v;
    }

    FakeConnection* connection;
    std::unique_ptr<Dispatcher> dispatcher;
};

Acknowledge ack(bool ok, const char* text = nullptr)
{
    Acknowledge a;
    a.set_ok(ok);
    if (text != nullptr)
        a.set_errormessage(text);
    return a;
}
} // namespace

TEST_F(DispatcherFixture, WritesTheRequestFrameByteForByte)
{
    Request request;
    request.set_requesttype(Request::RequestType_kGetVolume);
    request.set_deviceindex(0);
    ASSERT_EQ(dispatcher->checkAndSendMessage(request), 0);
    velumo::tcpsim::SimFrameDecoder decoder;
    const auto frames = decoder.push(connection->written.data(), connection->written.size(), 0).frames;
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].checksumOk);
    EXPECT_EQ(frames[0].typeId, velumo::tcpsim::deviceTypeId("ovrinio.Request"));
    // The explicit length of 4 is needed because the payload ends in a zero byte. Field 1 holds 1
    // and field 2 holds 0; the zero is on the wire because it was set explicitly.
    EXPECT_EQ(frames[0].payload, std::string("\x08\x01\x10\x00", 4));
    // 3 opening bytes, then length, type id and checksum at 4 bytes each, then the 4 payload
    // bytes: 19 in total.
    EXPECT_EQ(connection->written.size(), 3u + 12u + 4u);
    EXPECT_EQ(connection->sends, 1); // one send call per frame
}

TEST_F(DispatcherFixture, MessageLimitCountsTheWholeFrame)
{
    struct Case
    {
        std::int32_t limit;
        std::size_t frameSize;
        int expected;
    };
    // A positive result is the number of bytes over the limit: 130 against 100 gives 30. A frame
    // exactly at the limit passes, and a limit of 0 or below turns the check off.
    for (const auto& c :
         {Case{460, 460, 0}, Case{460, 461, 1}, Case{100, 130, 30}, Case{0, 2000, 0}, Case{-1, 2000, 0}})
    {
        connection->written.clear();
        dispatcher->setMessageLimit(c.limit);
        EXPECT_EQ(dispatcher->checkAndSendMessage(volumeWithFrameSize(c.frameSize)), c.expected)
            << "limit " << c.limit << ", frame " << c.frameSize;
        // An oversized frame must leave nothing on the wire, not even a truncated part.
        EXPECT_EQ(connection->written.size(), c.expected == 0 ? c.frameSize : 0u);
    }
}

TEST_F(DispatcherFixture, ShortWriteIsAFailure)
{
    connection->shortWrite = true;
    // The negative value keeps a failed write apart from the positive overshoot of a message that
    // is too long.
    EXPECT_EQ(dispatcher->checkAndSendMessage(Ping{}), -1);
}

TEST_F(DispatcherFixture, OnlyFramesWithAGoodChecksumReachHandlers)
{
    MessageHandler<Pong> pongs(*dispatcher);
    const auto pongId = IdType<Pong>::id();

    // The first four bytes carry the type id and the last four the checksum, both big-endian.
    std::uint8_t header[8] = {};
    frame::writeBE32(header, std::uint32_t(pongId));
    connection->dispatchMessage(juce::MemoryBlock(header, 4)); // shorter than 8: dropped
    frame::writeBE32(header + 4, 1);
    connection->dispatchMessage(juce::MemoryBlock(header, 8)); // empty payload, checksum 1: dropped
    EXPECT_EQ(pongs.getState(), kPending);
    frame::writeBE32(header + 4, 0);
    connection->dispatchMessage(juce::MemoryBlock(header, 8)); // empty payload, checksum 0
    EXPECT_EQ(pongs.getState(), kReplied);

    MessageHandler<Volume> volumes(*dispatcher);
    Volume v;
    v.set_deviceindex(0);
    v.set_volume(0.25f);
    auto altered = velumo::tcpsim::encodeSimFrame(IdType<Volume>::id(), v.SerializeAsString());
    // The flip comes after the checksum was computed and leaves type id and length intact, so only
    // the checksum can reveal it.
    altered.back() ^= 0x01;
    connection->receive(altered);
    EXPECT_EQ(volumes.getState(), kPending);
}

TEST_F(DispatcherFixture, AfterRemovingTheDispatcherFramesReachNoProtocolHandler)
{
    MessageHandler<Pong> pongs(*dispatcher);
    connection->removeExternalDispatcher();
    connection->receive(Pong{});
    EXPECT_EQ(pongs.getState(), kPending);
}

TEST_F(DispatcherFixture, TheFirstAnswerIsKeptAndLaterOnesIgnored)
{
    AcknowledgeHandler handler(*dispatcher);
    connection->receive(ack(false, "Slot is locked"));
    EXPECT_EQ(handler.getState(), kRefused);
    EXPECT_EQ(handler.getErrorMessage(), "Slot is locked");
    connection->receive(ack(true, "Later"));
    EXPECT_EQ(handler.getState(), kRefused);
    EXPECT_EQ(handler.getErrorMessage(), "Slot is locked");

    Volume target;
    // The handler writes the reply through this pointer, so target is declared first and outlives
    // it.
    MessageHandler<Volume> query(*dispatcher, &target);
    Volume v;
    v.set_deviceindex(0);
    v.set_volume(0.25f);
    connection->receive(v);
    v.set_volume(0.75f);
    connection->receive(v); // a duplicate reply must not overwrite what the requester reads
    connection->receive(ack(false, "Too late"));
    EXPECT_EQ(query.getState(), kReplied);
    EXPECT_FLOAT_EQ(target.volume(), 0.25f);
    EXPECT_EQ(query.getErrorMessage(), "");
}

TEST_F(DispatcherFixture, AHandlerGivenUpTakesNoAnswer)
{
    AcknowledgeHandler handler(*dispatcher);
    // A zero timeout gives up at once. The state stays kPending, yet the handler is now closed, so
    // the refusal below changes neither state nor text.
    EXPECT_EQ(waitForAnswer(handler, 0), kPending);
    connection->receive(ack(false, "Late"));
    EXPECT_EQ(handler.getState(), kPending);
    EXPECT_EQ(handler.getErrorMessage(), "");
}

TEST_F(DispatcherFixture, EveryWaitEndsAtItsDeadlineOrCancel)
{
    ProtocolSettings settings;
    // With time limits off, this value bounds the wait in place of the timeout passed to
    // waitForAnswer.
    settings.untimedAnswerLimitMs = 200;
    Dispatcher patient(std::make_unique<FakeConnection>(), false, settings);
    {
        // Taken before the request starts its own clock (whole milliseconds of another one).
        const auto start = juce::Time::getMillisecondCounterHiRes();
        AcknowledgeHandler handler(patient);
        EXPECT_EQ(waitForAnswer(handler, 10), kPending) << "the long deadline holds without time limits";
        EXPECT_GE(juce::Time::getMillisecondCounterHiRes() - start, 190.0);
    }
    {
        AcknowledgeHandler handler(patient);
        int polls = 0;
        // The callback is polled during the wait and ends it on its third call, well before the
        // 200 ms limit.
        EXPECT_EQ(waitForAnswer(handler, 10, [&] { return ++polls == 3; }), kCancelled);
        EXPECT_EQ(polls, 3);
    }
    {
        auto owned = std::make_unique<FakeConnection>();
        owned->connected = false;
        Dispatcher closed(std::move(owned), true);
        AcknowledgeHandler handler(closed);
        // The lost connection must end the wait by itself; otherwise this would block for a
        // minute.
        EXPECT_EQ(waitForAnswer(handler, 60000), kConnectionLost);
    }
}

TEST_F(DispatcherFixture, TwoHandlersOfOneReplyTypeBothGetTheReply)
{
    Volume target;
    MessageHandler<Volume> first(*dispatcher), second(*dispatcher, &target);
    Volume v;
    v.set_deviceindex(0);
    v.set_volume(0.75f);
    connection->receive(v);
    EXPECT_EQ(first.getState(), kReplied);
    EXPECT_FLOAT_EQ(first.getReply().volume(), 0.75f);
    EXPECT_EQ(second.getState(), kReplied);
    EXPECT_FLOAT_EQ(target.volume(), 0.75f);
}

TEST_F(DispatcherFixture, UnparsableReplyIsNoAnswerButMissingRequiredFieldsIs)
{
    MessageHandler<Unit> units(*dispatcher);
    // The payload announces a 127-byte field but only 8 bytes follow, so parsing fails. The
    // encoder still supplies a matching checksum, so the frame gets as far as the parser.
    connection->receive(velumo::tcpsim::encodeSimFrame(IdType<Unit>::id(), "\x0A\x7F garbage"));
    EXPECT_EQ(units.getState(), kPending);

    Unit partial; // no maxChannelAttenuation_dB, no capabilities
    partial.set_manufacturer("M");
    partial.set_name("U");
    connection->receive(partial);
    EXPECT_EQ(units.getState(), kReplied);
    EXPECT_EQ(units.getReply().manufacturer(), "M");
    // A missing required field reads as its default, so the value alone does not tell absent from
    // zero.
    EXPECT_FLOAT_EQ(units.getReply().maxchannelattenuation_db(), 0.0f);
}

TEST_F(DispatcherFixture, WithoutTimeoutsTheRequesterWaitsForTheAnswer)
{
    auto owned = std::make_unique<FakeConnection>();
    auto* fake = owned.get();
    Dispatcher patient(std::move(owned), false);
    AcknowledgeHandler handler(patient);
    ASSERT_TRUE(handler.hasNoTimeout());
    // The answer comes from another thread after 100 ms, ten times the timeout passed below, so a
    // wait that honoured those 10 ms would end as kPending.
    std::thread device(
        [fake]
        {
            juce::Thread::sleep(100);
            fake->receive(ack(true));
        });
    EXPECT_EQ(waitForAnswer(handler, 10), kAcknowledged);
    // The thread uses the connection owned by patient, so it must finish before the locals are
    // destroyed. Destroying a thread that is still joinable would also terminate the program.
    device.join();
}
