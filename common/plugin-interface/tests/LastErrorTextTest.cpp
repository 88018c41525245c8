/*
 * Checks how a stored failure text is handed to a caller's buffer: it stays waiting until one
 * buffer takes it whole, and is then gone. Each table case sets one text and reads it several
 * times from the same object, so the order of the readings is part of the case. A second test
 * covers texts beyond longestText, which are cut when they are set.
 */
#include <velumo_io/LastErrorText.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velumo_io
{
namespace
{
// A refusal longer than a host's buffer of 1024 bytes; "ä" is 2 bytes, so a cut after 1023 bytes
// would split one: the cut text ends one byte earlier.
std::string longRefusal()
{
    // 10 bytes of ASCII and 1500 characters of 2 bytes make 3010 bytes, too long for 1024 but not
    // for 4096.
    std::string text = "Slot busy ";
    for (int i = 0; i < 1500; ++i)
        text += "\xc3\xa4";
    return text;
}

struct Reading
{
    unsigned int size;
    EResult expected;
    std::string text;
};

struct HandOverCase
{
    const char* label;
    std::string failure;
    // What handOver returns once no text is left, for devices that report this as success and for
    // those that use a code of its own.
    EResult nothingWaiting;
    std::vector<Reading> readings;
};

class LastErrorTextTest : public ::testing::TestWithParam<HandOverCase>
{
};

TEST_P(LastErrorTextTest, HandsTheTextOverOnceABufferTookItWhole)
{
    const auto& c = GetParam();
    LastErrorText lastError;
    lastError.set(c.failure);
    for (std::size_t i = 0; i < c.readings.size(); ++i)
    {
        const auto& reading = c.readings[i];
        SCOPED_TRACE("reading " + std::to_string(i) + " into " + std::to_string(reading.size) + " bytes");
        // One byte more than the announced size serves as a guard behind the buffer.
        std::vector<char> buffer(reading.size + 1, '#');
        EXPECT_EQ(lastError.handOver(buffer.data(), reading.size, c.nothingWaiting), reading.expected);
        // With size 0 not even a terminator is written, so reading the buffer as a string would
        // run past its end.
        if (reading.size > 0)
        {
            EXPECT_EQ(std::string(buffer.data()), reading.text);
        }
        EXPECT_EQ(buffer[reading.size], '#') << "written past the buffer";
    }
}

const std::string kLong = longRefusal();
// 1023 bytes are left beside the terminator. After the 10 bytes of ASCII, 1013 remain, which hold
// 506 whole characters: 10 + 1012 = 1022.
const std::string kLongCut = kLong.substr(0, 1022);

INSTANTIATE_TEST_SUITE_P(
    Table, LastErrorTextTest,
    ::testing::Values(
        HandOverCase{
            "FitsWhole", "Slot busy", Result_kOk, {{64, Result_kOk, "Slot busy"}, {64, Result_kOk, ""}}},
        HandOverCase{"CutTextStaysUntilABufferTakesItWhole",
                     kLong,
                     Result_kOk,
                     {{1024, Result_kBufferTooSmall, kLongCut},
                      {1024, Result_kBufferTooSmall, kLongCut},
                      {4096, Result_kOk, kLong},
                      {1024, Result_kOk, ""}}},
        HandOverCase{"CutTextOfADeviceThatSaysWhenNothingWaits",
                     kLong,
                     Result_kNoErrors,
                     {{1024, Result_kBufferTooSmall, kLongCut},
                      {4096, Result_kOk, kLong},
                      {1024, Result_kNoErrors, ""}}},
        HandOverCase{
            "EmptyBufferTakesNothing",
            "Slot busy",
            Result_kNoErrors,
            {{0, Result_kBufferTooSmall, {}}, {64, Result_kOk, "Slot busy"}, {64, Result_kNoErrors, ""}}}),
    [](const auto& info) { return std::string(info.param.label); });

// A peer's refusal may fill a whole frame: the kept text is cut at a character boundary, so that a
// buffer of longestText + 1 bytes always takes it whole.
TEST(LastErrorTextBound, ALongerTextIsKeptCutAtACharacterBoundary)
{
    const std::string unit = "\xe2\x9c\x93"; // "✓", 3 bytes: 65535 is a multiple of 3, 65534 is not
    for (const std::string& lead : {std::string(), std::string("x")})
    {
        std::string failure = lead;
        while (failure.size() < 2 * LastErrorText::longestText)
            failure += unit;
        LastErrorText lastError;
        lastError.set(failure);
        // With "x" in front, 1 + 3 * 21844 = 65533 bytes fit, and the next character would end at
        // 65536. That is 2 below the limit.
        const std::size_t kept = lead.empty() ? LastErrorText::longestText : LastErrorText::longestText - 2;
        // peek leaves the text waiting, so the handOver below still finds it.
        EXPECT_EQ(lastError.peek(), failure.substr(0, kept));

        std::vector<char> buffer(LastErrorText::longestText + 1, '#');
        EXPECT_EQ(lastError.handOver(buffer.data(), unsigned(buffer.size())), Result_kOk);
        EXPECT_EQ(std::string(buffer.data()), failure.substr(0, kept));
        EXPECT_EQ(lastError.peek(), "");
    }
}

} // namespace
} // namespace velumo_io
