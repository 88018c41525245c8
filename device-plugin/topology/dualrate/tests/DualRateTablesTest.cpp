/*
 * Checks the three fixed filter tables, _LP, _HP and bw_16_1, against their stated taps and
 * frequency responses. The helpers evaluate the transform directly: responseDb at one frequency,
 * rangeDb over a grid and crossing by bisection. The tables also depend on each other, since _HP
 * must be a pure delay minus _LP convolved with itself.
 */
#include "DualRateTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numeric>
#include <vector>

using namespace ovrin::topology;

namespace
{

/** Magnitude in dB of the table's transform at f (in units of fs), summed directly in double. */
template <size_t N> double responseDb(const std::array<float, N>& taps, double f)
{
    // Near -93 dB the sum is only about 2e-5, left over after much larger terms cancel, hence the
    // double precision.
    std::complex<double> sum = 0.0;
    for (size_t n = 0; n < N; ++n)
        sum += static_cast<double>(taps[n]) * std::polar(1.0, -2.0 * M_PI * f * static_cast<double>(n));
    return 20.0 * std::log10(std::abs(sum));
}

/** Extremes of the response in dB over [from, to] on a grid of the given step. */
template <size_t N>
std::pair<double, double> rangeDb(const std::array<float, N>& taps, double from, double to, double step)
{
    double low = 1e300, high = -1e300;
    // The small slack keeps the end point on the grid when repeated adding of the step overshoots
    // it slightly.
    for (double f = from; f <= to + 1e-12; f += step)
    {
        const double db = responseDb(taps, f);
        low = std::min(low, db);
        high = std::max(high, db);
    }
    return {low, high};
}

/** The frequency in the transition band where the response falls through levelDb (bisection). */
template <size_t N> double crossing(const std::array<float, N>& taps, double levelDb, double from, double to)
{
    for (int i = 0; i < 60; ++i)
    {
        // The response must be above the level at from and below it at to. Between 0.014 and 1/32
        // the first mid is 0.0226; _LP is already below -3 dB there, so to moves down to it.
        const double mid = 0.5 * (from + to);
        (responseDb(taps, mid) > levelDb ? from : to) = mid;
    }
    return 0.5 * (from + to);
}

// The middle tap of an odd length has no partner and is not compared. A failed ASSERT leaves this
// helper, not the calling test.
template <size_t N> void expectSymmetric(const std::array<float, N>& taps)
{
    for (size_t n = 0; n < N / 2; ++n)
        ASSERT_EQ(taps[n], taps[N - 1 - n]) << "tap " << n;
}

template <size_t N> double sum(const std::array<float, N>& taps)
{
    // The start value 0.0 makes accumulate add in double; an integer 0 would cut off each partial
    // sum.
    return std::accumulate(taps.begin(), taps.end(), 0.0);
}

} // namespace

TEST(DualRateTables, LowPassMeetsItsFigures)
{
    expectSymmetric(_LP);
    EXPECT_NEAR(_LP[149], 0.0447455, 5e-7);
    EXPECT_NEAR(_LP[148], 0.0445916, 5e-7);
    EXPECT_NEAR(_LP[0], 1.37014e-05, 1e-8);
    EXPECT_NEAR(_LP[1], 5.15766e-06, 1e-8);
    EXPECT_NEAR(_LP[2], 5.7643e-06, 1e-8);
    EXPECT_NEAR(sum(_LP), 0.99925, 5e-6);

    const auto [passLow, passHigh] = rangeDb(_LP, 0.0, 0.014, 0.0002);
    EXPECT_GE(passLow, -0.0066);
    EXPECT_LE(passHigh, 0.0066);
    // At half power the squared low-pass is at one half, and so is its complement _HP, so the
    // branches cross here: about 1 kHz at 48 kHz.
    EXPECT_NEAR(crossing(_LP, -3.0103, 0.014, 1.0 / 32), 0.0208, 1e-4);
    EXPECT_NEAR(crossing(_LP, -6.0206, 0.014, 1.0 / 32), 0.0224, 1e-4);
    EXPECT_LE(rangeDb(_LP, 1.0 / 32, 0.5, 0.00005).second, -92.9);
}

TEST(DualRateTables, HighPassIsTheComplementOfTheLowPassSquared)
{
    expectSymmetric(_HP);
    // Needs _HP to have 2 * _LP.size() - 1 taps, as i + j runs up to 2 * (_LP.size() - 1).
    std::vector<double> squared(_HP.size(), 0.0);
    for (size_t i = 0; i < _LP.size(); ++i)
        for (size_t j = 0; j < _LP.size(); ++j)
            squared[i + j] += static_cast<double>(_LP[i]) * _LP[j];
    for (size_t n = 0; n < _HP.size(); ++n)
        ASSERT_NEAR(_HP[n], (n == 298 ? 1.0 : 0.0) - squared[n], 1.2e-05) << "tap " << n;
    EXPECT_NEAR(_HP[298], 0.958376, 5e-6);
    EXPECT_NEAR(_HP[297], -0.0415012, 5e-7);
    for (size_t n = 0; n < 3; ++n)
        EXPECT_LT(std::abs(_HP[n]), 1.2e-05);
}

TEST(DualRateTables, BandLimitIsASixteenthBandFilter)
{
    expectSymmetric(bw_16_1);
    EXPECT_EQ(bw_16_1[160], 0.0625f);
    EXPECT_NEAR(bw_16_1[159], 0.0620938, 5e-8);
    EXPECT_NEAR(bw_16_1[0], -8.94409e-20, 1e-24);
    EXPECT_NEAR(bw_16_1[1], -1.54764e-05, 5e-11);
    EXPECT_NEAR(bw_16_1[2], -3.28709e-05, 5e-11);
    // Every sixteenth tap from the centre vanishes apart from rounding, so interpolating by 16
    // leaves the original low-rate samples unmixed with their neighbours.
    for (int k = 16; k <= 160; k += 16)
    {
        EXPECT_LT(std::abs(bw_16_1[160 + k]), 3e-18) << k;
        EXPECT_LT(std::abs(bw_16_1[160 - k]), 3e-18) << k;
    }
    EXPECT_NEAR(sum(bw_16_1), 0.99933, 5e-6);
    EXPECT_NEAR(crossing(bw_16_1, -0.1, 0.01, 1.0 / 32), 0.0268, 1e-4);
    EXPECT_NEAR(responseDb(bw_16_1, 1.0 / 32), -6.02, 0.01);
    // 59.9 dB is the depth rounded to a tenth: the taps above match the stated ones to all digits.
    EXPECT_LE(rangeDb(bw_16_1, 0.04, 0.5, 0.00005).second, -59.85);
}
