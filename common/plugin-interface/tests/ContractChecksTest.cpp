// The contract checks must catch the faults they exist for: run them on deliberately faulty
// text operations.

#include <velumo_io/TextBuffer.h>
#include <velumo_io/testing/ContractChecks.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace velumo_io::testing
{
namespace
{
// The text is 14 bytes long, so 15 bytes hold it with its terminator. The three-byte character
// fills bytes 6 to 8, and a cut after 7 or 8 bytes splits it. The blank after \x93 also ends that
// escape; a hex digit there would be read as part of it.
const std::string kName = "Front \xe2\x9c\x93 left"; // holds a three-byte character

struct FaultyCase
{
    const char* label;
    TextOperation operation;
    bool followsRule;
};

class FollowsBufferRuleTest : public ::testing::TestWithParam<FaultyCase>
{
};

// Compares in both directions: the one correct operation must pass, so a check that refuses
// everything fails here as well.
TEST_P(FollowsBufferRuleTest, TellsGoodFromFaultyOperations)
{
    EXPECT_EQ(static_cast<bool>(followsBufferRule(GetParam().operation)), GetParam().followsRule);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, FollowsBufferRuleTest,
    ::testing::Values(
        FaultyCase{"Correct", [](char* b, unsigned int s) { return copyToBuffer(kName, b, s); }, true},
        FaultyCase{"CutsInsideACharacter",
                   [](char* b, unsigned int s)
                   {
                       // Without this exit, s - 1 would wrap around for 0 and the whole text would
                       // be written into an empty buffer.
                       if (s == 0)
                           return Result_kBufferTooSmall;
                       // Counts bytes and ignores character borders: s = 8 gives n = 7, which
                       // keeps only the first byte of the three-byte character.
                       const std::size_t n = std::min<std::size_t>(kName.size(), s - 1);
                       std::memcpy(b, kName.data(), n);
                       b[n] = '\0';
                       return n == kName.size() ? Result_kOk : Result_kBufferTooSmall;
                   },
                   false},
        FaultyCase{"WritesOnePastTheEnd",
                   [](char* b, unsigned int s)
                   {
                       // The limit is s where it should leave room for the terminator: s = 10
                       // gives n = 10, and b[10] lies just outside. From 15 bytes up the result is
                       // correct, so only short buffers show the fault. The memory behind b must
                       // be larger than s says for the stray write to stay harmless.
                       const std::size_t n = std::min<std::size_t>(kName.size(), s);
                       std::memcpy(b, kName.data(), n);
                       b[n] = '\0';
                       return n == kName.size() ? Result_kOk : Result_kBufferTooSmall;
                   },
                   false},
        FaultyCase{"DoesNotTerminateWhenCut",
                   [](char* b, unsigned int s)
                   {
                       // Correct while the text fits; at 14 bytes or fewer every byte is filled
                       // with text and none is left for the terminator.
                       if (s > kName.size())
                           return copyToBuffer(kName, b, s);
                       std::memcpy(b, kName.data(), s);
                       return Result_kBufferTooSmall;
                   },
                   false},
        FaultyCase{"ReportsOkWhenCut",
                   [](char* b, unsigned int s)
                   {
                       // The buffer content is right here and only the result is wrong, so the
                       // check has to look at both.
                       copyToBuffer(kName, b, s);
                       return Result_kOk;
                   },
                   false},
        FaultyCase{"RefusesBufferOfExactSize",
                   [](char* b, unsigned int s)
                   { return s == kName.size() + 1 ? Result_kBufferTooSmall : copyToBuffer(kName, b, s); },
                   false},
        FaultyCase{"NeverTerminates",
                   [](char* b, unsigned int s)
                   {
                       // Fills all s bytes at every size, so a reader looking for the terminator
                       // must stop at s by itself.
                       std::memset(b, 'a', s);
                       return Result_kOk;
                   },
                   false},
        FaultyCase{"FailsWithABigBuffer", [](char*, unsigned int) { return Result_kFailed; }, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RefusesNullBuffer, AcceptsParameterNullOrTheSameRefusal)
{
    EXPECT_TRUE(refusesNullBuffer([](char* b, unsigned int s) { return copyToBuffer("x", b, s); }));
    // An operation that is not implemented may say so for a null buffer, because it gives the same
    // answer for a real one.
    EXPECT_TRUE(refusesNullBuffer([](char*, unsigned int) { return Result_kNotImplemented; }));
    EXPECT_FALSE(
        refusesNullBuffer([](char* b, unsigned int s) { return b ? copyToBuffer("x", b, s) : Result_kOk; }));
    // Here Result_kNotImplemented comes only with null while a real buffer is served, so the two
    // answers disagree and the check must refuse it.
    EXPECT_FALSE(refusesNullBuffer([](char* b, unsigned int s)
                                   { return b ? copyToBuffer("x", b, s) : Result_kNotImplemented; }));
}

TEST(IsKeyValueText, RefusesBlanksEmptyPairsAndBrokenPairs)
{
    EXPECT_TRUE(isKeyValueText("NbrOfFIRTaps=1000;NbrOfIIRSections=30"));
    EXPECT_TRUE(isKeyValueText("Length=96000"));
    // Each refused text breaks one thing: blanks around the equals sign, a closing semicolon that
    // leaves an empty last pair, an empty pair in the middle, and a pair without an equals sign.
    EXPECT_FALSE(isKeyValueText("NbrOfFIRTaps = 1000"));
    EXPECT_FALSE(isKeyValueText("Length=96000;"));
    EXPECT_FALSE(isKeyValueText("a=1;;b=2"));
    EXPECT_FALSE(isKeyValueText("a=1;b"));
}

} // namespace
} // namespace velumo_io::testing
