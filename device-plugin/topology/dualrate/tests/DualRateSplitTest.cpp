/*
 * Tests how splitDualRate divides a response into high-rate and low-rate taps, and whether the two
 * branches add up to the response again. The tests that rebuild a signal pack the taps into a
 * filter block with fillFilterBlock and run it through filterThroughMIMOStruct. One result is
 * compared with the delayed response, another with stored output of a numpy model. The remaining
 * tests use single impulses, for which the start of the high-rate stretch can be worked out by
 * hand.
 */
#include "DualRateSplit.h"
#include "DualRateBlock.h"
#include "DualRateSimulation.h"
#include "DualRateTables.h"
#include "FiirTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ovrin::topology;
using namespace dualrate_test;

namespace
{

// The Map only views the vector; returning an array by value copies the samples, so the result may
// outlive the vector.
Eigen_DSP::FloatArray toArray(const std::vector<float>& values)
{
    return Eigen::Map<const Eigen_DSP::FloatArray>(values.data(), static_cast<Eigen::Index>(values.size()));
}

/** Energy of a - b over energy of b, in dB, over the first n samples. */
double errorDb(const Eigen_DSP::FloatArray& a, const Eigen_DSP::FloatArray& b, Eigen::Index n)
{
    // Both signals are widened before subtracting, so float rounding does not blur a small error.
    // b needs some energy, as it is the divisor.
    const double error = (a.head(n).cast<double>() - b.head(n).cast<double>()).square().sum();
    return 10.0 * std::log10(error / b.head(n).cast<double>().square().sum());
}

Eigen_DSP::FloatArray impulse(Eigen::Index length, Eigen::Index at)
{
    Eigen_DSP::FloatArray response = Eigen_DSP::FloatArray::Zero(length);
    response[at] = 1.0f;
    return response;
}

} // namespace

TEST(DualRateSplit, StructureRebuildsACorrectionFilter)
{
    const ReferenceData data("fir2fiir_reference.txt");
    const int fs = 48000, taps = 1024;
    // The correction filter behind a bulk delay of 400 samples: the high-rate branch cannot start
    // before the response, so the response needs the lead that _HP's pre-ringing takes.
    Eigen_DSP::FloatArray response = Eigen_DSP::FloatArray::Zero(fs);
    response.tail(fs - 400) = cascadeImpulse(data["biquads_48000"], fs - 400);
    const DualRateTaps split = splitDualRate(response, taps, taps, dualRateCutLimit(taps));
    ASSERT_EQ(split.high.size(), taps);
    ASSERT_EQ(split.low.size(), taps);
    EXPECT_GE(split.start, 0);
    EXPECT_LE(split.start, dualRateCutLimit(taps));
    EXPECT_TRUE((split.high == split.alignedHigh.segment(split.start, taps)).all());

    DFIIR2::SFilterBlock record;
    fillFilterBlock(record, split.high, split.low, split.highRateDelay(), 0, 0.0f);
    Eigen_DSP::FloatArray impulse = Eigen_DSP::FloatArray::Zero(fs);
    impulse[0] = 1.0f;
    const Eigen_DSP::FloatArray rebuilt = filterThroughMIMOStruct(impulse, record);
    Eigen_DSP::FloatArray delayed = Eigen_DSP::FloatArray::Zero(fs);
    // The structure's output lags the response by lowRateLag samples, so the target is shifted by
    // as much and the response's last samples drop out.
    delayed.tail(fs - lowRateLag) = response.head(fs - lowRateLag);
    // The output may run longer than one second, but a shorter one would put head(fs) out of
    // bounds.
    ASSERT_GE(rebuilt.size(), fs);
    EXPECT_LT(errorDb(rebuilt, delayed, fs), -70.0);
}

TEST(DualRateSplit, HighRateStartHonoursItsLimit)
{
    Eigen_DSP::FloatArray response = Eigen_DSP::FloatArray::Zero(8000);
    response[3000] = 1.0f;
    // The limit of 470 puts the delay at 470 + 298 = 768, three quarters of the 1024 taps.
    const DualRateTaps capped = splitDualRate(response, 1024, 16, 470);
    EXPECT_EQ(capped.start, 470);
    EXPECT_EQ(capped.highRateDelay(), 470 + 298);
    EXPECT_TRUE((capped.high == capped.alignedHigh.segment(470, 1024)).all());
    // A limit of 0 means no limit. The start is then 3000 - 409 = 2591, where 409 is 0.4 * 1024
    // rounded down.
    const DualRateTaps free = splitDualRate(response, 1024, 16, 0);
    EXPECT_EQ(free.start, 3000 + 409 - 2 * 409); // the peak sits at 40 % of the stretch
    EXPECT_TRUE((free.high == free.alignedHigh.segment(free.start, 1024)).all());
    // The limited stretch (470 to 1493) misses the peak and all of the high part with it.
    EXPECT_EQ(capped.freeStart, free.start);
    EXPECT_NEAR(capped.capLoss(), 1.0, 1e-6);
    EXPECT_EQ(free.capLoss(), 0.0);
    // Peaking at 1200 (the stretch held back from 791 to 470) the peak stays inside.
    const DualRateTaps held = splitDualRate(impulse(8000, 1200), 1024, 16, 470);
    EXPECT_EQ(held.start, 470);
    EXPECT_EQ(held.freeStart, 791);
    EXPECT_LT(held.capLoss(), 1e-8);
}

TEST(DualRateSplit, SamplesBeyondAShortResponseCountAsZero)
{
    Eigen_DSP::FloatArray response = Eigen_DSP::FloatArray::Zero(100);
    response[10] = 1.0f;
    // The low taps lie 16 samples apart, so only k = 0 to 6 (sample 96 at most) fall inside the
    // 100 samples. The peak at 10 comes before 40 % of 256 taps, so the high stretch starts at 0
    // and its taps from 100 on are zero.
    const DualRateTaps split = splitDualRate(response, 256, 64, 0);
    ASSERT_EQ(split.low.size(), 64);
    ASSERT_EQ(split.high.size(), 256);
    EXPECT_TRUE((split.low.tail(64 - 7) == 0.0f).all()); // 16 k >= 100
    EXPECT_NE(split.low[0], 0.0f);
    EXPECT_TRUE((split.high.tail(256 - 100) == 0.0f).all());
    EXPECT_THROW(splitDualRate(response, -1, 64, 0), std::invalid_argument);
}

TEST(DualRateSimulation, MatchesTheNumpyModelOfTheStructure)
{
    const ReferenceData data("dualrate_structure.txt");
    const Eigen_DSP::FloatArray input = toArray(data.floats("input"));
    const Eigen_DSP::FloatArray high = toArray(data.floats("high"));
    const Eigen_DSP::FloatArray low = toArray(data.floats("low"));
    const auto& expected = data["output"];

    DFIIR::SFilterBlock record;
    fillFilterBlock(record, high, low, static_cast<int>(data.scalar("delay")), 5, 12.0f);
    const Eigen_DSP::FloatArray output = filterThroughMIMOStruct(input, record);
    ASSERT_EQ(output.size(), static_cast<Eigen::Index>(expected.size()));
    double peak = 0.0;
    for (double v : expected)
        peak = std::max(peak, std::abs(v));
    // The tolerance scales with the largest expected value, so a peak of 0.5 allows a difference
    // of 1e-5. This leaves room for float arithmetic against the reference.
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(output[static_cast<Eigen::Index>(i)], expected[i], 2e-5 * peak) << "sample " << i;
}
