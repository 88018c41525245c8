// The real-time ring: record layout, wrap-around with skip markers, a full ring, wrapping positions,
// and one producer and one consumer on two threads.

#include "audio/events/EventFifo.h"
#include "audio/events/CaptureEvents.h"
#include "audio/events/StimulusEvents.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

struct EventFifoTestAccess
{
    static void setPositions(EventFifo& fifo, std::uint32_t position)
    {
        fifo.writePos.store(position);
        fifo.readPos.store(position);
    }
    static std::uint32_t writePos(const EventFifo& fifo) { return fifo.writePos.load(); }
    static std::uint32_t readPos(const EventFifo& fifo) { return fifo.readPos.load(); }
    static std::int32_t lengthAt(const EventFifo& fifo, std::uint32_t offset)
    {
        std::int32_t length = 0;
        std::memcpy(&length, fifo.buffer.get() + offset, sizeof length);
        return length;
    }
};

namespace
{
using Access = EventFifoTestAccess;
constexpr auto kTransport = ovrin::transport::kTransport0;

/** Records what reaches transport 0: channels of started events and frames of start events. */
struct Journal : ovrin::CEventHandler<CStimulusStartedEvent, ovrin::transport::kTransport0>,
                 ovrin::CEventHandler<CStartCaptureEvent, ovrin::transport::kTransport0>
{
    void handle(const CStimulusStartedEvent& e) override { values.push_back(e.channel); }
    void handle(const CStartCaptureEvent& e) override { values.push_back(e.frames); }
    std::vector<int> values;
};

CStimulusStartedEvent small(int channel)
{
    CStimulusStartedEvent e;
    e.channel = channel;
    return e;
}

CStartCaptureEvent large(int frames)
{
    CStartCaptureEvent e;
    e.frames = frames;
    return e;
}

TEST(EventFifoTest, RecordLengths)
{
    EXPECT_EQ(EventFifo::recordLength(sizeof(CStopCaptureEvent)), 16u);
    EXPECT_EQ(EventFifo::recordLength(sizeof(CStimulusStartedEvent)), 16u);
    EXPECT_EQ(EventFifo::recordLength(sizeof(CStartCaptureEvent)), 32u);
}

TEST(EventFifoTest, RecordsComeOutInOrderWithTheirFields)
{
    Journal journal;
    EventFifo fifo;
    EXPECT_FALSE(fifo.drain(kTransport));
    ASSERT_TRUE(fifo.push(small(1)));
    ASSERT_TRUE(fifo.push(large(500)));
    ASSERT_TRUE(fifo.push(small(2)));
    EXPECT_EQ(fifo.usedBytes(), 64u);
    EXPECT_EQ(Access::lengthAt(fifo, 16), 32);
    EXPECT_TRUE(fifo.drain(kTransport));
    EXPECT_EQ(journal.values, (std::vector<int>{1, 500, 2}));
    EXPECT_EQ(fifo.usedBytes(), 0u);
}

TEST(EventFifoTest, FullRingRefusesAndAcceptsAgainAfterADrain)
{
    Journal journal;
    EventFifo fifo;
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(fifo.push(small(i))) << i;
    EXPECT_FALSE(fifo.push(small(256)));
    EXPECT_EQ(fifo.usedBytes(), 4096u);
    EXPECT_TRUE(fifo.drain(kTransport));
    EXPECT_EQ(journal.values.size(), 256u);
    EXPECT_TRUE(fifo.push(small(257)));

    EventFifo bigRing;
    for (int i = 0; i < 128; ++i)
        ASSERT_TRUE(bigRing.push(large(i)));
    EXPECT_FALSE(bigRing.push(large(128)));
}

class EventFifoWrapTest : public ::testing::TestWithParam<std::uint32_t>
{
};

// The writer sits 16 bytes before the end of the buffer: a 32-byte record leaves a skip marker of
// -16 there and goes to the start. From 0xFFFFFF00 the positions also wrap past 2^32 on the way.
TEST_P(EventFifoWrapTest, ThirtyTwoByteRecordSkipsToTheStart)
{
    Journal journal;
    EventFifo fifo;
    Access::setPositions(fifo, GetParam());
    while ((Access::writePos(fifo) & (EventFifo::kSize - 1)) != EventFifo::kSize - 16)
        ASSERT_TRUE(fifo.push(small(-1)));
    fifo.drain(kTransport);
    journal.values.clear();

    ASSERT_TRUE(fifo.push(large(4242)));
    EXPECT_EQ(Access::lengthAt(fifo, EventFifo::kSize - 16), -16);
    EXPECT_EQ(Access::lengthAt(fifo, 0), 32);
    EXPECT_EQ(fifo.usedBytes(), 48u);
    ASSERT_TRUE(fifo.push(small(7)));

    EXPECT_TRUE(fifo.drain(kTransport));
    EXPECT_EQ(journal.values, (std::vector<int>{4242, 7}));
    EXPECT_EQ(Access::readPos(fifo), Access::writePos(fifo));
    EXPECT_EQ(fifo.usedBytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Positions, EventFifoWrapTest, ::testing::Values(0u, 0xFFFFFF00u));

TEST(EventFifoTest, SkipMarkerStaysWhenTheRecordDoesNotFitAfterIt)
{
    Journal journal;
    EventFifo fifo;
    // From offset 16 to 16 bytes before the end: 254 records, 32 bytes free.
    Access::setPositions(fifo, 16);
    for (int i = 0; i < 254; ++i)
        ASSERT_TRUE(fifo.push(small(i)));
    ASSERT_EQ(fifo.usedBytes(), 4064u);

    EXPECT_FALSE(fifo.push(large(1)));
    EXPECT_EQ(Access::lengthAt(fifo, EventFifo::kSize - 16), -16);
    EXPECT_EQ(fifo.usedBytes(), 4080u); // the marker stays queued

    EXPECT_TRUE(fifo.drain(kTransport));
    EXPECT_EQ(journal.values.size(), 254u);
    EXPECT_EQ(Access::readPos(fifo), Access::writePos(fifo));
    EXPECT_TRUE(fifo.push(large(2)));
    EXPECT_EQ(Access::lengthAt(fifo, 0), 32);
}

/** Counts sequence numbers arriving on transport 1 and notes the first one out of order. */
struct SequenceChecker : ovrin::CEventHandler<CStartCaptureEvent, ovrin::transport::kTransport1>
{
    void handle(const CStartCaptureEvent& e) override
    {
        if (e.frames != next || e.preRollFrames != -e.frames)
            ++faults;
        next = e.frames + 1;
    }
    int next = 0;
    int faults = 0;
};

TEST(EventFifoTest, OneProducerAndOneConsumerOnTwoThreads)
{
    SequenceChecker checker;
    EventFifo fifo;
    constexpr int count = 200000;
    std::thread producer(
        [&]
        {
            for (int i = 0; i < count;)
            {
                CStartCaptureEvent e;
                e.frames = i;
                e.preRollFrames = -i;
                // Mixed record sizes keep the skip markers moving around the ring.
                if (i % 3 == 0)
                    fifo.push(small(i)); // not seen by the checker's transport
                if (fifo.push(e))
                    ++i;
                else
                    std::this_thread::yield();
            }
        });
    while (checker.next < count)
        if (!fifo.drain(ovrin::transport::kTransport1))
            std::this_thread::yield();
    producer.join();
    fifo.drain(ovrin::transport::kTransport1);
    EXPECT_EQ(checker.next, count);
    EXPECT_EQ(checker.faults, 0);
}

} // namespace
