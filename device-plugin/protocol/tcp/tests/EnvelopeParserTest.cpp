// The receive-side frame parser, fed tables of byte streams built by the simulator's own codec.
#include "tcp/EnvelopeParser.h"

#include "SimFrameCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ovrinio;
using velumo::tcpsim::Bytes;
using velumo::tcpsim::encodeSimFrame;
using velumo::tcpsim::encodeSimHeaderOnly;

namespace
{
// Feeds timed byte streams to a parser subclass that records what is handed to it, then compares
// the record with the frames a case expects. A ParserCase holds the reads and the expected
// payloads, and the small byte helpers cut and join encoded frames to build splits, junk and
// broken lengths. The parameterised test plays its cases in two ways, and two separate tests cover
// a failing checksum and an empty preamble. Time comes in as an argument, so no test has to sleep.
constexpr std::uint8_t preamble[] = {0x21, 0x01, 0xFF};

struct CheckedPayload
{
    std::int32_t typeId;
    std::string payload;
    bool operator==(const CheckedPayload&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const CheckedPayload& p)
    {
        return os << "{type " << p.typeId << ", " << p.payload.size() << " bytes}";
    }
};

class RecordingParser : public OvrinIOEnvelopeParser
{
public:
    void dispatchOvrinIOMessage(std::span<const std::uint8_t> afterLength) override
    {
        const auto checked = frame::checkFrame(afterLength);
        // On failure ASSERT_TRUE returns from this method alone: the frame is not recorded, but
        // the parser carries on with its stream.
        ASSERT_TRUE(checked.has_value()) << "the parser cut a frame whose checksum does not match";
        frames.push_back({checked->typeId, std::string(checked->payload.begin(), checked->payload.end())});
    }
    std::vector<CheckedPayload> frames;
};

/** Bytes arriving in one read at a time (ms). */
struct Read
{
    Bytes bytes;
    std::int64_t atMs = 0;
};

struct ParserCase
{
    const char* name;
    std::vector<Read> reads;
    std::vector<CheckedPayload> expected;
    friend void PrintTo(const ParserCase& c, std::ostream* os) { *os << c.name; }
};

Bytes frameOf(std::int32_t type, const std::string& payload)
{
    return encodeSimFrame(type, payload);
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes head(const Bytes& b, std::size_t n)
{
    return Bytes(b.begin(), b.begin() + std::ptrdiff_t(n));
}
Bytes tail(const Bytes& b, std::size_t n)
{
    return Bytes(b.begin() + std::ptrdiff_t(n), b.end());
}
Bytes lengthWordOnly(std::int32_t length)
{
    // Seven bytes are the three of the preamble and the four of the length, so whatever join puts
    // behind them follows the length word directly.
    return head(encodeSimHeaderOnly(7, length), 7);
}

const std::string hello = "hello";
const std::string largest(32767 - 15, 'L');  // frame of 32767 bytes
const std::string tooLarge(32768 - 15, 'T'); // frame of 32768 bytes
const Bytes a = frameOf(11, hello);
const Bytes b = frameOf(-22, "second frame");
const Bytes empty = frameOf(33, "");

class EnvelopeParserTable : public testing::TestWithParam<ParserCase>
{
};

TEST_P(EnvelopeParserTable, DispatchesExactlyTheGoodFrames)
{
    // A new parser for each pass keeps a half-read frame from leaking into the next. In the second
    // pass a byte carries the time of its whole read, so gaps arise only between reads, as in the
    // first.
    for (const bool byteByByte : {false, true})
    {
        RecordingParser parser;
        for (const auto& read : GetParam().reads)
        {
            if (!byteByByte)
                parser.parse(read.bytes.data(), read.bytes.size(), read.atMs, preamble);
            else
                for (auto byte : read.bytes)
                    parser.parse(&byte, 1, read.atMs, preamble);
        }
        EXPECT_EQ(parser.frames, GetParam().expected) << (byteByByte ? "fed byte by byte" : "fed per read");
    }
}

// The split case has gaps of 600 and 999 ms. The frame takes 1599 ms in all and must still come
// out, so the limit runs from the previous read, not from the frame's start. At exactly 1000 ms
// the nine bytes held are lost, and the rest of that frame must pass as junk before b. A length of
// -15 plus the 15 bytes around a payload gives zero, a different edge from -5.
INSTANTIATE_TEST_SUITE_P(
    Table, EnvelopeParserTable,
    testing::Values(
        ParserCase{"OneFrame", {{a, 0}}, {{11, hello}}}, ParserCase{"EmptyPayload", {{empty, 0}}, {{33, ""}}},
        ParserCase{"TwoFramesInOneRead", {{join({a, b}), 0}}, {{11, hello}, {-22, "second frame"}}},
        ParserCase{"SplitWithGapsBelow1000ms",
                   {{head(a, 2), 0}, {Bytes(a.begin() + 2, a.begin() + 9), 600}, {tail(a, 9), 1599}},
                   {{11, hello}}},
        ParserCase{"GapOf1000msDropsThePartialFrame",
                   {{head(a, 9), 0}, {join({tail(a, 9), b}), 1000}},
                   {{-22, "second frame"}}},
        ParserCase{"JunkBetweenFrames",
                   {{join({Bytes{0, 1, 2, 0xFF, 0x21, 0x00}, a, Bytes{9, 9}, b}), 0}},
                   {{11, hello}, {-22, "second frame"}}},
        ParserCase{"StrayFirstPreambleByte", {{join({Bytes{0x21}, a}), 0}}, {{11, hello}}},
        ParserCase{"StrayWholePreamble", {{join({Bytes{0x21, 0x01, 0xFF}, a}), 0}}, {{11, hello}}},
        ParserCase{"Largest32767ByteFrameIsAccepted", {{frameOf(5, largest), 0}}, {{5, largest}}},
        ParserCase{"Frame of32768BytesIsDropped", {{join({frameOf(5, tooLarge), a}), 0}}, {{11, hello}}},
        ParserCase{
            "NegativeLengthDoesNotSwallowTheNextFrame", {{join({lengthWordOnly(-5), a}), 0}}, {{11, hello}}},
        ParserCase{"LengthMinus15DoesNotSwallowEither",
                   {{join({lengthWordOnly(-15), b}), 0}},
                   {{-22, "second frame"}}},
        ParserCase{"HugeLengthIsRefusedAtOnce", {{join({lengthWordOnly(0x7FFFFFFF), a}), 0}}, {{11, hello}}}),
    [](const auto& info)
    {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so the
        // blank in "Frame of32768BytesIsDropped" has to go.
        std::string name = info.param.name;
        std::erase(name, ' ');
        return name;
    });
} // namespace

TEST(EnvelopeParser, BadChecksumFrameIsStillCutSoTheDispatcherCanDropIt)
{
    // RecordingParser would fail the test on a bad checksum, so this one just notes what
    // checkFrame says. The good frame sent second shows that the parser is still in step after the
    // bad one.
    struct Counting : OvrinIOEnvelopeParser
    {
        void dispatchOvrinIOMessage(std::span<const std::uint8_t> f) override
        {
            checks.push_back(frame::checkFrame(f).has_value());
        }
        std::vector<bool> checks;
    } parser;
    const auto bad = encodeSimFrame(1, "abc", 1);
    parser.parse(bad.data(), bad.size(), 0, preamble);
    parser.parse(a.data(), a.size(), 0, preamble);
    EXPECT_EQ(parser.checks, (std::vector<bool>{false, true}));
}

TEST(EnvelopeParser, WorksWithAnEmptyPreamble)
{
    RecordingParser parser;
    const auto withPreamble = frameOf(3, "xyz");
    // Without its three preamble bytes the stream starts at the length word, where parsing must
    // begin when there is no preamble to search for.
    const auto bare = tail(withPreamble, 3);
    parser.parse(bare.data(), bare.size(), 0, {});
    EXPECT_EQ(parser.frames, (std::vector<CheckedPayload>{{3, "xyz"}}));
}
