/*
 * Checks checksums, event ids and both frame decoders on byte vectors, without sockets. The
 * helpers build an event body and put a UDP or TCP prefix before it, and the tests feed the result
 * to UdpFrameAssembler or TcpFrameReader, whole, cut or damaged. The tables pair each bad input
 * with a good frame after it, since a decoder must find its way back and not merely reject.
 */
#include "ipc/Crc32.h"
#include "ipc/EventId.h"
#include "ipc/FrameCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ovrin::ipc;

namespace
{
using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

Bytes body(std::int32_t eventId, const Bytes& fields)
{
    // Eight bytes are the two header words: the id overwrites the first and the second stays 0.
    Bytes b(8, 0);
    frame::writeLE32(b.data(), std::uint32_t(eventId));
    b.insert(b.end(), fields.begin(), fields.end());
    return b;
}

Bytes udpFrame(const Bytes& payload, std::uint32_t announced, std::uint32_t random = 0x12345678)
{
    Bytes f(frame::udpPrefixSize);
    frame::writeUdpPrefix(f.data(), random, payload.data(), std::uint32_t(payload.size()));
    // Replaces the length that writeUdpPrefix() stored at offset 8, so a case can announce a
    // length that differs from the payload.
    frame::writeLE32(f.data() + 8, announced);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

Bytes tcpFrame(const Bytes& payload)
{
    Bytes f(frame::tcpPrefixSize);
    frame::writeTcpPrefix(f.data(), std::uint32_t(payload.size()));
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

Bytes tcpPrefixOnly(std::int32_t length)
{
    // No body follows. A negative length is stored as its unsigned pattern: -5 becomes 4294967291.
    Bytes f(frame::tcpPrefixSize);
    frame::writeTcpPrefix(f.data(), std::uint32_t(length));
    return f;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}
} // namespace

TEST(Crc32, SampleValues)
{
    EXPECT_EQ(CRC32::getCRC(nullptr, 0), 0x04C11DB7u);
    // The common CRC-32 of "abc" is 0x352441C2, so a stock library routine cannot replace this
    // one.
    EXPECT_EQ(CRC32::getCRC("abc", 3), 0x6DBA8B7Cu);
    EXPECT_EQ(CRC32::getCRC("abcdefg", 7), 0x4A5CB209u);
}

TEST(EventId, HashOfNameOverCodePoints)
{
    // Each step multiplies by 31 and adds the code point: 97 * 31 + 98 = 3105, then 3105 * 31 + 99
    // = 96354.
    EXPECT_EQ(eventIdForTypeName("abc"), 96354);
    // Reference value computed by tests/event_id_reference.py (wrapping 32-bit arithmetic).
    EXPECT_EQ(eventIdForTypeName("velumo::QueryCaps"), 1405285391);
    // A non-ASCII name hashes its code point, not its UTF-8 bytes: "é" is U+00E9.
    EXPECT_EQ(eventIdForTypeName("\xC3\xA9"), 0xE9);
    EXPECT_EQ(eventNameForId(96354).value_or(""), "abc");
}

TEST(UdpFrameAssembler, FrameInTwoDatagramsIsDeliveredOnceWhenComplete)
{
    const auto payload = body(7, Bytes(100, 0xAB));
    const auto whole = udpFrame(payload, std::uint32_t(payload.size()));
    UdpFrameAssembler assembler;
    // The frame has 16 + 108 = 124 bytes, so the first datagram carries the prefix and 44 body
    // bytes, the second the remaining 64.
    EXPECT_FALSE(assembler.processDatagram(whole.data(), 60));
    ASSERT_TRUE(assembler.processDatagram(whole.data() + 60, whole.size() - 60));
    EXPECT_EQ(Bytes(assembler.body().begin(), assembler.body().end()), payload);
}

struct UdpCase
{
    const char* name;
    Bytes datagram;
    // Makes googletest print the case name in a failure instead of the raw bytes.
    friend void PrintTo(const UdpCase& c, std::ostream* os) { *os << c.name; }
};

class UdpFrameAssemblerDrops : public testing::TestWithParam<UdpCase>
{
};

TEST_P(UdpFrameAssemblerDrops, MalformedDatagramDeliversNothing)
{
    UdpFrameAssembler assembler(1024);
    EXPECT_FALSE(assembler.processDatagram(GetParam().datagram.data(), GetParam().datagram.size()));
    // Whatever came before, a good frame afterwards still gets through.
    const auto good = udpFrame(body(1, {}), 8);
    EXPECT_TRUE(assembler.processDatagram(good.data(), good.size()));
}

// Each case breaks one rule: 0xFFFFFFF0 exceeds the bound of 1024 given to the assembler, a 3-byte
// body cannot hold the 8 header bytes, and the last case announces 9 bytes while 8 + 6 = 14
// follow.
INSTANTIATE_TEST_SUITE_P(
    Table, UdpFrameAssemblerDrops,
    testing::Values(UdpCase{"StrayDatagramWithoutPrefix", bytesOf("hello, nobody expects me")},
                    UdpCase{"BadChecksum",
                            []
                            {
                                // The announced 11 is the true length (8 + 3), so the bit flipped
                                // after the prefix was written is the only fault.
                                auto f = udpFrame(body(1, bytesOf("xyz")), 11);
                                f.back() ^= 1;
                                return f;
                            }()},
                    UdpCase{"LengthAboveBoundIsNotAllocated", udpFrame(body(1, {}), 0xFFFFFFF0u)},
                    UdpCase{"BodyTooShortForAnEvent", udpFrame(Bytes{1, 2, 3}, 3)},
                    UdpCase{"MoreBytesThanAnnounced", udpFrame(body(1, bytesOf("abcdef")), 9)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UdpFrameAssembler, PartialFrameIsDroppedWhenNextPrefixArrives)
{
    const auto first = udpFrame(body(1, Bytes(50, 1)), 58);
    const auto second = udpFrame(body(2, {}), 8);
    UdpFrameAssembler assembler;
    // 30 bytes hold the prefix and 14 of the 58 body bytes, so the frame stays incomplete.
    EXPECT_FALSE(assembler.processDatagram(first.data(), 30));
    ASSERT_TRUE(assembler.processDatagram(second.data(), second.size()));
    // The first body byte is the low byte of the little-endian id, so 2 shows that nothing of the
    // first frame was kept.
    EXPECT_EQ(assembler.body()[0], 2);
}

struct TcpCase
{
    const char* name;
    Bytes stream;
    std::vector<Bytes> expected;
    friend void PrintTo(const TcpCase& c, std::ostream* os) { *os << c.name; }
};

class TcpFrameReaderTable : public testing::TestWithParam<TcpCase>
{
};

TEST_P(TcpFrameReaderTable, CutsFramesWhetherFedWholeOrByteByByte)
{
    // Single bytes put a read boundary at every position, also inside the magic word and the
    // length, where a reader that expects a whole prefix at once would fail.
    for (const bool byteByByte : {false, true})
    {
        TcpFrameReader reader(4096);
        std::vector<Bytes> frames;
        const auto collect = [&](std::span<const std::uint8_t> b)
        {
            // Copies the body, so the comparison below does not depend on the span after the
            // callback returns.
            frames.emplace_back(b.begin(), b.end());
        };
        const auto& s = GetParam().stream;
        if (byteByByte)
            for (auto b : s)
                reader.feed(&b, 1, collect);
        else
            reader.feed(s.data(), s.size(), collect);
        EXPECT_EQ(frames, GetParam().expected) << (byteByByte ? "byte by byte" : "whole");
    }
}

const Bytes a = body(11, bytesOf("first"));
const Bytes b = body(22, bytesOf("second"));

// Lengths of -5 and 1 << 30 both exceed the reader's bound of 4096 when read as unsigned. Just the
// prefix is passed over in these cases; waiting for the announced bytes would swallow the good
// frames behind it.
INSTANTIATE_TEST_SUITE_P(
    Table, TcpFrameReaderTable,
    testing::Values(TcpCase{"TwoFramesInOneRead", concat({tcpFrame(a), tcpFrame(b)}), {a, b}},
                    TcpCase{"JunkBeforeAFrame", concat({bytesOf("junk\x2C\x9E"), tcpFrame(a)}), {a}},
                    TcpCase{"ZeroLengthDispatchesNothing", concat({tcpPrefixOnly(0), tcpFrame(a)}), {a}},
                    TcpCase{"ShortBodyIsSkipped", concat({tcpFrame(Bytes{1, 2, 3}), tcpFrame(b)}), {b}},
                    TcpCase{"NegativeLengthDoesNotSwallowFollowingFrames",
                            concat({tcpPrefixOnly(-5), tcpFrame(a), tcpFrame(b)}),
                            {a, b}},
                    TcpCase{
                        "OversizedLengthIsPassedOver", concat({tcpPrefixOnly(1 << 30), tcpFrame(b)}), {b}}),
    [](const auto& info) { return std::string(info.param.name); });
