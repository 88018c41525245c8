/*
 * Checks the helpers that carry UTF-8 text through plain character buffers: copying with a size
 * limit, finding a cut that doesn't split a character, validating, and reading back. The copy
 * cases share one table and one test body, which also looks for writes behind the buffer. The size
 * counts the terminator, so a buffer of n bytes holds at most n - 1 bytes of text.
 */
#include <velumo_io/TextBuffer.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velumo_io
{
namespace
{
// "ä" is 2 bytes, "✓" 3 bytes, "𝄞" 4 bytes.
const std::string kMixed = "a\xc3\xa4\xe2\x9c\x93\xf0\x9d\x84\x9e";

struct CopyCase
{
    const char* label;
    std::string text;
    unsigned int size;
    EResult expected;
    std::string written;
};

class CopyToBufferTest : public ::testing::TestWithParam<CopyCase>
{
};

TEST_P(CopyToBufferTest, WritesTerminatedTextWithinSize)
{
    const CopyCase& c = GetParam();
    constexpr char kGuard = '#';
    // The 8 extra bytes show writes past the size. They also keep the pointer from being null at
    // size 0, which would be refused for another reason.
    std::vector<char> buffer(c.size + 8, kGuard);
    EXPECT_EQ(copyToBuffer(c.text, buffer.data(), c.size), c.expected);
    if (c.size > 0)
    {
        EXPECT_EQ(std::string(buffer.data()), c.written);
    }
    for (std::size_t i = c.size; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], kGuard) << "byte " << i << " past the buffer was written";
}

// The characters of kMixed end after 1, 3, 6 and 10 bytes. Size 10 leaves 9 bytes, too few for the
// last character, so the text is cut at 6. Size 8 leaves 7 and also gives 6, size 5 leaves 4 and
// gives 3, and size 3 leaves 2 and gives 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, CopyToBufferTest,
    ::testing::Values(
        CopyCase{"Fits", "Left", 16, Result_kOk, "Left"},
        CopyCase{"ExactlySizeMinusOne", "Left", 5, Result_kOk, "Left"},
        CopyCase{"OneByteLonger", "Left", 4, Result_kBufferTooSmall, "Lef"},
        CopyCase{"OnlyTheTerminator", "Left", 1, Result_kBufferTooSmall, ""},
        CopyCase{"SizeZeroWritesNothing", "Left", 0, Result_kBufferTooSmall, ""},
        CopyCase{"EmptyText", "", 1, Result_kOk, ""},
        CopyCase{"WholeMultiByte", kMixed, 11, Result_kOk, kMixed},
        CopyCase{"CutsBeforeFourByteCharacter", kMixed, 10, Result_kBufferTooSmall, kMixed.substr(0, 6)},
        CopyCase{"CutsInsideFourByteCharacter", kMixed, 8, Result_kBufferTooSmall, kMixed.substr(0, 6)},
        CopyCase{"CutsInsideThreeByteCharacter", kMixed, 5, Result_kBufferTooSmall, kMixed.substr(0, 3)},
        CopyCase{"CutsInsideTwoByteCharacter", kMixed, 3, Result_kBufferTooSmall, "a"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(CopyToBuffer, NullBufferIsRefused)
{
    EXPECT_EQ(copyToBuffer("Left", nullptr, 16), Result_kParameterNull);
    // The null check comes before the size check, since size 0 with a valid pointer gives
    // Result_kBufferTooSmall.
    EXPECT_EQ(copyToBuffer("Left", nullptr, 0), Result_kParameterNull);
}

TEST(Utf8PrefixLength, TextThatIsNotUtf8IsCutAtTheLimit)
{
    // A run of continuation bytes has no character start to step back to. The cut stays at the
    // limit of 5 instead of shrinking to nothing.
    const std::string continuationRun(8, '\x80');
    EXPECT_EQ(utf8PrefixLength(continuationRun, 5), 5u);
    EXPECT_EQ(utf8PrefixLength("abc", 10), 3u);
}

TEST(IsValidUtf8, AcceptsWellFormedAndRejectsMalformedText)
{
    // The last text is U+FFFF, the highest character of three bytes, and has to be accepted
    // although it is a noncharacter.
    for (const std::string& good : {std::string(), std::string("plain"), kMixed, std::string("\xef\xbf\xbf")})
        EXPECT_TRUE(isValidUtf8(good)) << good;
    const std::vector<std::string> bad = {
        "\x80",             // lone continuation byte
        "\xc3",             // truncated two-byte character
        "\xc0\xaf",         // overlong "/"
        "\xe0\x80\xaf",     // overlong three-byte form
        "\xed\xa0\x80",     // surrogate U+D800
        "\xf4\x90\x80\x80", // above U+10FFFF
        "\xe2\x9c",         // truncated three-byte character
        "a\xffz",           // byte never used in UTF-8
    };
    for (const std::string& text : bad)
        EXPECT_FALSE(isValidUtf8(text)) << ::testing::PrintToString(text);
}

TEST(TextFromBuffer, StopsAtTerminatorOrSize)
{
    // The "c" behind the terminator shows that reading stops there even though the size covers all
    // four bytes.
    const char terminated[] = {'a', 'b', '\0', 'c'};
    const char unterminated[] = {'a', 'b', 'c'};
    EXPECT_EQ(textFromBuffer(terminated, sizeof terminated), "ab");
    EXPECT_EQ(textFromBuffer(unterminated, sizeof unterminated), "abc");
    EXPECT_EQ(textFromBuffer(nullptr, 10), "");
}

} // namespace
} // namespace velumo_io
