/*
 * Table tests for the standard sample rates: the list cut at a highest rate, and the default list.
 */
#include "utils/audio/StandardSampleRates.h"

#include <gtest/gtest.h>

namespace
{
using Rates = std::vector<uint32_t>;

struct RateCase
{
    const char* name;
    int64_t highest;
    Rates expected;
};

class StandardSampleRatesTest : public ::testing::TestWithParam<RateCase>
{
};

TEST_P(StandardSampleRatesTest, CutsTheFixedListAtTheHighestRate)
{
    EXPECT_EQ(utility::standardSampleRatesUpTo(GetParam().highest), GetParam().expected);
}

// The limit itself is included, so 96000 keeps 96000. A limit between two rates, such as 100000,
// gives the same three rates, and one below 44100 gives an empty list.
INSTANTIATE_TEST_SUITE_P(
    Table, StandardSampleRatesTest,
    ::testing::Values(RateCase{"BuiltIn", 96000, {44100, 48000, 96000}},
                      RateCase{"UpTo192k", 192000, {44100, 48000, 96000, 176400, 192000}},
                      RateCase{"Between", 100000, {44100, 48000, 96000}},
                      RateCase{"BelowAll", 40000, {}},
                      RateCase{"All", 1000000, {44100, 48000, 96000, 176400, 192000, 352800, 384000}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StandardSampleRates, FollowsTheFeatureTable)
{
    EXPECT_EQ(utility::standardSampleRates(), (Rates{44100, 48000, 96000}));
}
} // namespace
