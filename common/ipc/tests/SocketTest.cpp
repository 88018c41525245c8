#include "TestEvents.h"

#include "ipc/FrameCodec.h"
#include "ipc/TcpConnection.h"
#include "ipc/UdpConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace ovrin::ipc;
using velumo::test::BlobEvent;
using velumo::test::eventually;
using velumo::test::NumberEvent;
using velumo::test::RecordingHandler;

namespace
{
/** A listener on 127.0.0.1 and one accepted peer connection, to talk raw bytes to a TcpConnection. */
struct LoopbackPair
{
    LoopbackPair()
    {
        EXPECT_TRUE(listener.createListener(0, "127.0.0.1"));
        // Added before connecting, so that no change of state is missed.
        client.addConnectionStateCallback(
            [this](bool up)
            {
                if (!up)
                    lost = true;
            });
        // This returns before the listener accepts, because the system completes the handshake for
        // a listening socket; one thread can therefore do both steps.
        EXPECT_TRUE(client.connectToSocket("127.0.0.1", listener.getBoundPort(), 2000));
        peer.reset(listener.waitForNextConnection());
        EXPECT_NE(peer, nullptr);
    }

    void sendRaw(const std::vector<std::uint8_t>& bytes)
    {
        // ASSERT_EQ leaves only this helper on failure; the calling test goes on.
        ASSERT_EQ(peer->write(bytes.data(), int(bytes.size())), int(bytes.size()));
    }

    juce::StreamingSocket listener;
    TcpConnection client{5};
    std::unique_ptr<juce::StreamingSocket> peer;
    std::atomic<bool> lost{false};
};

// Builds the frame by hand, so the reader is tested without the sending code: event id, a zero
// word, then the fields. The length in the prefix counts both words but not the prefix itself.
std::vector<std::uint8_t> tcpFrameOf(const NumberEvent& e)
{
    juce::MemoryOutputStream out;
    out.writeInt(EventId<NumberEvent>::id());
    out.writeInt(0);
    e.writeTo(out);
    std::vector<std::uint8_t> f(frame::tcpPrefixSize);
    frame::writeTcpPrefix(f.data(), std::uint32_t(out.getDataSize()));
    const auto* p = static_cast<const std::uint8_t*>(out.getData());
    f.insert(f.end(), p, p + out.getDataSize());
    return f;
}
} // namespace

TEST(TcpConnection, FramesAfterJunkAndNegativeLengthArriveInOrder)
{
    LoopbackPair pair;
    RecordingHandler<NumberEvent> numbers(&pair.client);
    std::vector<std::uint8_t> stream = {'j', 'u', 'n', 'k'};
    std::vector<std::uint8_t> negative(frame::tcpPrefixSize);
    // Stored as 4294967293. The reader must go on right behind this prefix instead of waiting for
    // such a body.
    frame::writeTcpPrefix(negative.data(), std::uint32_t(-3));
    stream.insert(stream.end(), negative.begin(), negative.end());
    for (int i = 0; i < 3; ++i)
    {
        const auto f = tcpFrameOf({i, "n"});
        stream.insert(stream.end(), f.begin(), f.end());
    }
    pair.sendRaw(stream);
    ASSERT_TRUE(eventually([&] { return numbers.received().size() == 3; }));
    EXPECT_EQ(numbers.received()[2].value, 2);
}

TEST(TcpConnection, ClosedPeerEndsTheReaderAndLaterSendsFailWithoutSigpipe)
{
    LoopbackPair pair;
    pair.peer->close();
    // The callback runs once the reader has seen the end of the stream, so the sends below start
    // on a lost connection.
    ASSERT_TRUE(eventually([&] { return pair.lost.load(); }));
    // The process would die here with SIGPIPE if the send used plain send().
    bool anyFailed = false;
    // TCP can accept writes until the reset of a closed peer comes back, so the test asks for one
    // failure within 50 sends and not for the first to fail.
    for (int i = 0; i < 50 && !anyFailed; ++i)
        anyFailed = !pair.client.sendEvent(NumberEvent{i, juce::String::repeatedString("x", 1000)});
    EXPECT_TRUE(anyFailed);
}

TEST(TcpConnection, TwoConnectionsExchangeEventsBothWays)
{
    LoopbackPair pair;
    TcpConnection server(5);
    // Both handlers exist before the server starts reading, so no event can arrive ahead of them.
    RecordingHandler<NumberEvent> atServer(&server), atClient(&pair.client);
    server.initializeWithSocket(std::move(pair.peer));
    ASSERT_TRUE(pair.client.sendEvent(NumberEvent{1, "to server"}));
    ASSERT_TRUE(server.sendEvent(NumberEvent{2, "to client"}));
    ASSERT_TRUE(
        eventually([&] { return atServer.received().size() == 1 && atClient.received().size() == 1; }));
    EXPECT_EQ(atServer.received()[0].text, "to server");
    EXPECT_EQ(atClient.received()[0].text, "to client");
}

TEST(TcpConnection, RefusesPortsOutsideTheValidRange)
{
    TcpConnection connection(5);
    // 0 and 65536 lie just outside the valid 1..65535.
    EXPECT_FALSE(connection.connectToSocket("127.0.0.1", 0, 200));
    EXPECT_FALSE(connection.connectToSocket("127.0.0.1", 65536, 200));
    EXPECT_FALSE(connection.isConnected());
}

TEST(UdpConnection, EventSpanningTwoDatagramsArrivesOnce)
{
    UdpConnection receiver(0, 5);
    // Neither binds nor starts a thread: a connection for sending alone.
    UdpConnection sender(-1, -1);
    ASSERT_TRUE(receiver.isConnected());
    RecordingHandler<BlobEvent> blobs(&receiver);
    RecordingHandler<NumberEvent> numbers(&receiver);

    BlobEvent big;
    // More than the 65536 bytes a datagram may have, so the frame has to be split.
    big.data.setSize(100000);
    // A changing pattern shows a missing or misplaced piece, which a constant fill could hide.
    for (size_t i = 0; i < big.data.getSize(); ++i)
        static_cast<char*>(big.data.getData())[i] = char(i * 7);
    ASSERT_TRUE(sender.sendEventTo(big, "127.0.0.1", receiver.getBoundPort()));
    ASSERT_TRUE(sender.sendEventTo(NumberEvent{9, "small"}, "127.0.0.1", receiver.getBoundPort()));
    // The small event was sent last, so its arrival means the big one has had its turn, and the
    // count of blobs can be checked without polling.
    ASSERT_TRUE(eventually([&] { return numbers.received().size() == 1; }));
    ASSERT_EQ(blobs.received().size(), 1u);
    EXPECT_EQ(blobs.received()[0].data, big.data);
}

TEST(UdpConnection, SendDataRawIsNotImplemented)
{
    UdpConnection connection(-1, -1);
    EXPECT_THROW(connection.sendDataRaw("x", 1), std::logic_error);
}

TEST(TcpConnection, ConcurrentSendersNeverInterleaveFrames)
{
    LoopbackPair pair;
    TcpConnection server(5);
    RecordingHandler<NumberEvent> atServer(&server);
    server.initializeWithSocket(std::move(pair.peer));

    constexpr int senders = 4, eventsEach = 100;
    const auto text = juce::String::repeatedString("abcdefgh", 1000); // 8 kB: sends take several writes
    std::vector<std::thread> threads;
    // t is captured by value, since the loop changes it while the threads already run.
    for (int t = 0; t < senders; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < eventsEach; ++i)
                    EXPECT_TRUE(pair.client.sendEvent(NumberEvent{t * 1000 + i, text}));
            });
    for (auto& thread : threads)
        thread.join();
    ASSERT_TRUE(eventually([&] { return atServer.received().size() == senders * eventsEach; }, 20000));
    // The next expected number for each sender. Events of different senders may mix freely, but
    // those of one sender must stay in order.
    std::vector<int> next(senders, 0);
    for (const auto& e : atServer.received())
    {
        ASSERT_EQ(e.text, text);
        // Undoes t * 1000 + i: 2037 is event 37 of sender 2. This works as long as eventsEach is
        // at most 1000.
        const int t = e.value / 1000;
        EXPECT_EQ(e.value % 1000, next[size_t(t)]++) << "events of one sender arrive in order";
    }
}

TEST(TcpConnection, SendToAPeerThatStopsReadingClosesTheConnectionInsteadOfHalfAFrame)
{
    juce::StreamingSocket listener;
    ASSERT_TRUE(listener.createListener(0, "127.0.0.1"));
    TcpConnection::Options options;
    // Replaces the default of 5000 ms, so the stalled send ends soon.
    options.sendTimeoutMs = 200;
    TcpConnection client(5, options);
    ASSERT_TRUE(client.connectToSocket("127.0.0.1", listener.getBoundPort(), 2000));
    std::unique_ptr<juce::StreamingSocket> peer(listener.waitForNextConnection()); // never reads

    BlobEvent huge;
    huge.data.setSize(16 * 1024 * 1024, true); // far more than the socket buffers hold
    EXPECT_FALSE(client.sendEvent(huge));
    // The failed send closes the connection before it returns, but the reader ends on its own
    // thread, hence the polling below.
    EXPECT_FALSE(client.isConnected());
    EXPECT_TRUE(eventually([&] { return !client.isReaderRunning(); }));
}

TEST(TcpConnection, SendToASlowReaderEndsAtItsOverallDeadlineOrWhenGivenUp)
{
    // A reader that keeps taking a little, so the per-stall limit alone would never end the send.
    struct SlowPeer
    {
        LoopbackPair pair;
        std::atomic<std::int64_t> bytesRead{0};
        std::atomic<bool> reading{true};
        // Declared last, because the thread starts at once and uses the members above.
        std::thread reader{[this]
                           {
                               char buffer[4096];
                               while (reading)
                               {
                                   // At most 4096 bytes per 10 ms, about 400 kB/s, so 16 MiB would
                                   // take some 41 s. A failed read returns -1 and counts as 0.
                                   if (pair.peer->waitUntilReady(true, 10) == 1)
                                       bytesRead +=
                                           std::max(0, pair.peer->read(buffer, sizeof buffer, false));
                                   std::this_thread::sleep_for(std::chrono::milliseconds(10));
                               }
                           }};
        ~SlowPeer()
        {
            // The thread has to be joined before the members it uses go away, and destroying a
            // joinable std::thread would end the process.
            reading = false;
            reader.join();
        }
    };
    BlobEvent huge;
    huge.data.setSize(16 * 1024 * 1024, true); // far more than the socket buffers hold

    SlowPeer deadline;
    // -1 sets no overall bound, so the callback alone ends this send. The connection stays usable
    // for the next one.
    EXPECT_FALSE(deadline.pair.client.sendEvent(huge, TcpConnection::SendLimits{-1, []
                                                                                {
                                                                                    return true;
                                                                                }}));
    EXPECT_TRUE(deadline.pair.client.isConnected()) << "given up before the first byte: nothing to take back";
    // 300 ms is far below the 41 s the reader would need, while its steady reading keeps the stall
    // limit from ending the send first.
    EXPECT_FALSE(deadline.pair.client.sendEvent(huge, TcpConnection::SendLimits{300, {}}));
    EXPECT_FALSE(deadline.pair.client.isConnected()) << "half a frame went out";

    SlowPeer givenUp;
    EXPECT_FALSE(givenUp.pair.client.sendEvent(
        huge, TcpConnection::SendLimits{-1, [&]
                                        {
                                            // Once the peer has read more than 65536 bytes the
                                            // frame is surely under way, so giving up now has to
                                            // close the connection.
                                            return givenUp.bytesRead.load() > 64 * 1024;
                                        }}));
    EXPECT_FALSE(givenUp.pair.client.isConnected());
    // The peer got less than the event's data, so the send really stopped midway.
    EXPECT_LT(givenUp.bytesRead.load(), std::int64_t(huge.data.getSize()));
}
