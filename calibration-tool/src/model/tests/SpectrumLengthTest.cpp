/*
 * Checks how a sample rate and a wanted resolution in hertz become a transform length. Each case
 * gives both inputs and the exact length expected, and one test body compares them. The table
 * covers exact fits, rounding up, the upper bound of 2^20 and unusable resolutions.
 */
#include "model/SpectrumLength.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
struct LengthCase
{
    const char* name;
    std::uint32_t rate;
    double resolutionHz;
    int length; ///< from the table of transform sizes 2^a 3^b 5^c 7^d 11^e (b, c, d <= 3, e <= 1)
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const LengthCase& c, std::ostream* os)
{
    *os << c.name;
}

class SpectrumLength : public ::testing::TestWithParam<LengthCase>
{
};

TEST_P(SpectrumLength, IsTheNextTransformSizeUpToTheLongest)
{
    const auto& c = GetParam();
    EXPECT_EQ(ovrin::spectrumTransformLength(c.rate, c.resolutionHz), c.length);
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// 48000 / 0.05 = 960000 is no transform size, so the next one is taken: 965888 = 2^8 x 7^3 x 11.
// 384000 / 0.03 = 12800000 exceeds 2^20 and is capped. For 1e-300 the quotient is far beyond an
// int, so the cap must come before the conversion. 8000 / 2000 = 4 is too short and gives 0.
INSTANTIATE_TEST_SUITE_P(Cases, SpectrumLength,
                         ::testing::Values(LengthCase{"DefaultAt48k", 48000, 1.0, 48000},
                                           LengthCase{"DefaultAt44k1", 44100, 1.0, 44100},
                                           LengthCase{"DefaultAtTheHighestRate", 384000, 1.0, 384000},
                                           LengthCase{"RoundedUpToATransformSize", 48000, 0.05, 965888},
                                           LengthCase{"FinerThanTheBoundAtTheHighestRate", 384000, 0.03,
                                                      1 << 20},
                                           LengthCase{"FinerThanTheBoundAt44k1", 44100, 0.03, 1 << 20},
                                           LengthCase{"TinyResolution", 384000, 1e-300, 1 << 20},
                                           LengthCase{"ZeroCountsAsOneHertz", 48000, 0.0, 48000},
                                           LengthCase{"NegativeCountsAsOneHertz", 48000, -2.0, 48000},
                                           LengthCase{"NotANumberCountsAsOneHertz", 48000, nan, 48000},
                                           LengthCase{"InfinityCountsAsOneHertz", 48000, infinity, 48000},
                                           LengthCase{"TooCoarseForAnyTransform", 8000, 2000.0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace
