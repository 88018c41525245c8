/*
 * Checks the search for a response's zeros outside the unit circle and the steps around it:
 * smoothing, finding the impulse start, dropping zeros near the circle, averaging strong bins and
 * moving zeros to another sample rate. Responses owns one buffer per listening position and gives
 * design() the pointer table it passes on with fixed settings. Synthetic responses are judged by
 * bounds and order, rows of excess_phase_reference.txt value by value. A zero's angle is a
 * fraction of half the sample rate, so 400 Hz at 48 kHz is 400 / 24000.
 */
#include "NamedReferenceRows.h"
#include "SyntheticRoom.h"
#include "dsp/toolbox/ComplexSmoothing.h"
#include "dsp/toolbox/ExcessPhaseRoots.h"
#include "dsp/toolbox/ExcessPhaseZeros.h"
#include "dsp/toolbox/ImpulseStartTruncation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

using namespace ovrintoolbox;

namespace
{

/** A set of responses of one channel, one per listening position. */
struct Responses
{
    std::vector<std::vector<float>> samples;
    // Each entry points into the buffer of the same index in samples, so a buffer must not be
    // resized after construction. Moving a Responses keeps the pointers right, since the buffers
    // move with it; a copy would still point into the original.
    std::vector<float*> pointers;

    Responses(int count, int len) : samples(count, std::vector<float>(len, 0.0f))
    {
        for (auto& s : samples)
            pointers.push_back(s.data());
    }
    float** get() { return pointers.data(); }
    int count() const { return static_cast<int>(samples.size()); }
    // Reads the first buffer, so count must be at least 1; the constructor gives the others the
    // same length.
    int length() const { return static_cast<int>(samples[0].size()); }
};

/** A loudspeaker-like response: a short delay, a band-limited main impulse and a decaying tail,
    followed by an excess-phase part from an all-pass-like second arrival. */
Responses roomResponses(int count, int len, int fs, unsigned seed)
{
    Responses r(count, len);
    // The seed fixes the noise from run to run, but another standard library may draw other
    // values, so tests on these responses should check bounds and not exact samples.
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise;
    for (int p = 0; p < count; ++p)
    {
        auto& h = r.samples[p];
        const int delay = 100 + 7 * p;
        refdata::addExcessPhaseArrivals(h, delay);
        // The noise starts 80 samples after the delay and its scale falls by a factor e every 0.05
        // s. At 48 kHz that is 2400 samples, where the scale is 0.02 / e, about 0.0074.
        for (int i = delay + 80; i < len; ++i)
            h[i] += 0.02f * noise(rng) * std::exp(-(i - delay) / (0.05f * fs));
    }
    return r;
}

// Ties the second time argument to a tenth of the length, so 37.17 ms comes with 3.717 ms and a
// test varies both by one number. Results land in zeros and reverse.
ERR_CODE design(Responses& r, int fs, std::vector<cplxZeroPolarForm>& zeros, bool& reverse,
                float lengthMs = 37.17f, bool subwoofer = false)
{
    return excessPhaseZerosForTimeCorrFilter(r.get(), r.count(), r.length(), fs, zeros, reverse, lengthMs,
                                             0.5f, 0.1f * lengthMs, false, subwoofer);
}

} // namespace

TEST(ExcessPhaseZeros, RefusesBadInput)
{
    Responses r(1, 1023);
    std::vector<cplxZeroPolarForm> zeros;
    // Starts as true so that the check after the refused call shows that even a refusal resets it.
    bool reverse = true;
    EXPECT_EQ(design(r, 48000, zeros, reverse), EXCESSPHASEZEROSFORTIMECORRFILTER_INVALID_INPUT);
    EXPECT_FALSE(reverse);
    Responses ok(1, 4096);
    // 0.2 ms at 48 kHz is 10 samples; 0.18 ms rounds to 9.
    EXPECT_EQ(design(ok, 48000, zeros, reverse, 0.18f), EXCESSPHASEZEROSFORTIMECORRFILTER_INVALID_INPUT);
    EXPECT_EQ(design(ok, 32000, zeros, reverse), EXCESSPHASEZEROSFORTIMECORRFILTER_INVALID_INPUT);
    // Only the table entry is cleared; the buffer stays owned by samples.
    ok.pointers[0] = nullptr;
    EXPECT_EQ(design(ok, 48000, zeros, reverse), EXCESSPHASEZEROSFORTIMECORRFILTER_INVALID_INPUT);
    EXPECT_TRUE(zeros.empty());
}

TEST(ExcessPhaseZeros, ImpulseHasNoZerosAndInvertedImpulseReversesSign)
{
    for (const float sign : {1.0f, -1.0f})
    {
        Responses r(2, 4096);
        for (auto& h : r.samples)
            h[200] = sign;
        // A leftover entry, so that an empty list afterwards shows the call replaces the list and
        // doesn't append to it.
        std::vector<cplxZeroPolarForm> zeros = {{0.5, 2.0}};
        bool reverse = false;
        ASSERT_EQ(design(r, 48000, zeros, reverse), OK);
        EXPECT_TRUE(zeros.empty());
        EXPECT_EQ(reverse, sign < 0);
    }
}

TEST(ExcessPhaseZeros, RealisticResponsesGiveSortedZerosBeyondTheThreshold)
{
    for (const bool subwoofer : {false, true})
    {
        Responses r = roomResponses(2, 4096, 48000, 3);
        std::vector<cplxZeroPolarForm> zeros;
        bool reverse = true;
        ASSERT_EQ(design(r, 48000, zeros, reverse, 37.17f, subwoofer), OK);
        for (size_t i = 0; i < zeros.size(); ++i)
        {
            // 10^(50 / 48000) is about 1.0024, the radius below which a zero counts as too near
            // the circle at this rate.
            EXPECT_GE(zeros[i].radius, std::pow(10.0, 50.0 / 48000));
            if (i > 0)
            {
                EXPECT_LE(zeros[i - 1].normAngle, zeros[i].normAngle);
            }
            if (subwoofer)
            {
                EXPECT_LE(zeros[i].normAngle, 400.0 / 24000);
            }
        }
        EXPECT_FALSE(reverse);
        // Only the loudspeaker must yield zeros. The subwoofer list may be empty, in which case
        // the loop above has nothing to check.
        if (!subwoofer)
        {
            EXPECT_FALSE(zeros.empty()); // the late, stronger arrival is excess phase worth correcting
        }
        std::printf("%s: %zu zeros kept\n", subwoofer ? "subwoofer" : "loudspeaker", zeros.size());
    }
}

TEST(ExcessPhaseRoots, FindsKnownZerosLikeNumpy)
{
    const refdata::ReferenceData reference("excess_phase_reference.txt");
    const auto h = reference.floats("roots_response");
    std::vector<cplxZeroPolarForm> zeros;
    ASSERT_EQ(excessPhaseRoots(h.data(), static_cast<int>(h.size()), zeros), OK);
    const auto& angles = reference["roots_angle"];
    const auto& radii = reference["roots_radius"];
    ASSERT_EQ(zeros.size(), angles.size());
    for (size_t i = 0; i < zeros.size(); ++i)
    {
        // Compared index by index, so the search must return the zeros in the reference's order of
        // angle as well as at its values.
        EXPECT_DOUBLE_EQ(zeros[i].normAngle, angles[i]);
        EXPECT_NEAR(zeros[i].radius, radii[i], 1e-12);
    }
    // The real zero at 1.5 lies within one step of the radius grid; the zero inside the circle is not
    // reported.
    EXPECT_EQ(zeros[0].normAngle, 0.0);
    EXPECT_NEAR(zeros[0].radius, 1.5, nextRootSearchRadius(1.5) - 1.5);
    EXPECT_NEAR(zeros[1].normAngle, 0.25, 1e-3);
    EXPECT_NEAR(zeros[2].normAngle, 0.7, 1e-3);
}

TEST(ComplexSmoothing, MatchesNumpy)
{
    const refdata::ReferenceData reference("excess_phase_reference.txt");
    const auto in = reference.floats("smooth_input");
    const auto& expected = reference["smooth_output"];
    std::vector<float> out(in.size());
    ASSERT_EQ(fir1CplxSmooth(in.data(), static_cast<int>(in.size()), 48000, 2000.0f, out.data()), OK);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR(out[i], expected[i], 2e-5) << "sample " << i;
}

TEST(ComplexSmoothing, RefusesShortOrLateResponses)
{
    std::vector<float> in(1000, 0.0f), out(1000);
    in[10] = 1.0f;
    // Each refusal changes one argument: 127 samples is too short, and 30 kHz lies above half of
    // 48 kHz.
    EXPECT_EQ(fir1CplxSmooth(in.data(), 127, 48000, 2000.0f, out.data()), FIR1CPLXSMOOTH_INVALID_INPUT);
    EXPECT_EQ(fir1CplxSmooth(in.data(), 1000, 48000, 30000.0f, out.data()), FIR1CPLXSMOOTH_INVALID_INPUT);
    in[10] = 0.0f;
    in[700] = 1.0f; // full smoothing would start past the end
    EXPECT_EQ(fir1CplxSmooth(in.data(), 1000, 48000, 2000.0f, out.data()),
              FIR1CPLXSMOOTH_STOP_TIME_OUTSIDE_VECTOR);
}

TEST(ImpulseStart, LoudspeakerAndSubwooferStarts)
{
    std::vector<float> h(4800, 0.0f);
    // The search goes back from sample 98 to the first one below 1 %. Sample 97 is at 2 % and is
    // passed over, 96 is zero and is taken, and 95 at 0.5 % would also qualify but lies further
    // away.
    h[95] = 0.005f;
    h[97] = 0.02f;
    h[98] = 0.1f; // first sample at 7 % of the peak
    h[100] = 1.0f;
    int start = -1;
    ASSERT_EQ(truncImpStartLevel(h.data(), 4800, 48000, start), OK);
    EXPECT_EQ(start, 96); // the nearest earlier sample below 1 %
    EXPECT_EQ(truncImpStartLevel(h.data(), 3, 48000, start), TRUNCIMPSTARTLEVEL_INVALID_INPUT);
    EXPECT_EQ(truncImpStartLevel(h.data(), 4800, 32000, start), TRUNCIMPSTARTLEVEL_INVALID_INPUT);

    // The band-limited copy of an impulse at 1000 rises a little before it; the start is 3 samples earlier
    // still.
    std::vector<float> sub(9600, 0.0f);
    sub[1000] = 1.0f;
    ASSERT_EQ(truncImpStartToLevelUsingFilteredCopy(sub.data(), 9600, 48000, start), OK);
    EXPECT_LT(start, 1000 - 3);
    EXPECT_GE(start, 0);
}

TEST(ExcessPhaseZeros, NearCircleZerosDiscarded)
{
    // The second radius is only 0.0001 above the threshold, so a slightly higher limit would drop
    // it and fail the count.
    std::vector<cplxZeroPolarForm> zeros = {{0.1, 1.001}, {0.2, 1.0025}, {0.3, 1.5}};
    ASSERT_EQ(discardRootsInsideRadius(zeros, 48000), OK);
    ASSERT_EQ(zeros.size(), 2u); // threshold 1.0024 at 48 kHz
    EXPECT_EQ(zeros[0].radius, 1.0025);
}

TEST(ExcessPhaseZeros, MeanLevelOfStrongBins)
{
    std::vector<float> spectrum(20, 0.01f);
    spectrum[3] = 1.0f;
    spectrum[4] = 0.5f;
    float mean = 0;
    // The limit is the peak 1.0 times 0.0562. Bins 3 and 4 pass it, the floor of 0.01 doesn't, and
    // the mean is (1.0 + 0.5) / 2 = 0.75.
    ASSERT_EQ(meanOfBinsAboveXdBBelowMax(spectrum.data(), 20, 0.05623413251903491f, mean), OK);
    EXPECT_FLOAT_EQ(mean, 0.75f);
    EXPECT_EQ(meanOfBinsAboveXdBBelowMax(spectrum.data(), 9, 0.05f, mean),
              MEANOFBINSABOVEXDBBELOWMAX_INVALID_INPUT);
}

TEST(ResampleExcessPhaseZeros, DownKeepsHzAndDropsZerosAboveNyquist)
{
    std::vector<cplxZeroPolarForm> zeros = {{0.1, 1.2}, {0.5, 1.05}, {0.95, 2.0}};
    ASSERT_TRUE(resampleExcessPhaseZeros(zeros, 48000, 44100));
    // Angles grow by q = 1.088: 0.1 becomes 0.109 and 0.5 becomes 0.544, while 0.95 would become
    // 1.034, beyond half the new rate, and is dropped. Radii are raised to the power q because a
    // sample now lasts q times longer, which keeps the growth per second.
    const double q = 48000.0 / 44100.0;
    ASSERT_EQ(zeros.size(), 2u);
    EXPECT_DOUBLE_EQ(zeros[0].normAngle, 0.1 * q);
    EXPECT_DOUBLE_EQ(zeros[0].radius, std::pow(1.2, q));
    EXPECT_DOUBLE_EQ(zeros[1].normAngle * 44100 / 2, 0.5 * 48000 / 2); // the same frequency in Hz
}

TEST(ResampleExcessPhaseZeros, UpFillsTheNewBand)
{
    std::vector<cplxZeroPolarForm> zeros;
    for (int i = 0; i < 10; ++i)
        zeros.push_back({0.05 + 0.09 * i, 1.2});
    ASSERT_TRUE(resampleExcessPhaseZeros(zeros, 48000, 96000));
    ASSERT_EQ(zeros.size(), 20u); // n = 10: nine evenly spaced zeros and one at angle 1
    // Doubling the rate halves the angles, so the old zeros end at 0.86 / 2 = 0.43. The gap up to
    // 1 is split into ten steps of 0.057: new zeros at 0.487, 0.544 and so on to 0.943, then 1.
    // Their radius is 1 + pi * 0.057, about 1.18, well under the cap of 4.
    const double highest = (0.05 + 0.09 * 9) * 0.5;
    const double step = (1.0 - highest) / 10;
    for (int i = 0; i < 9; ++i)
    {
        EXPECT_NEAR(zeros[10 + i].normAngle, highest + (i + 1) * step, 1e-12);
        EXPECT_NEAR(zeros[10 + i].radius, std::min(std::numbers::pi * step + 1.0, 4.0), 1e-12);
    }
    EXPECT_EQ(zeros[19].normAngle, 1.0);
    EXPECT_NEAR(zeros[0].normAngle * 96000 / 2, 0.05 * 48000 / 2, 1e-9);
}

TEST(ResampleExcessPhaseZeros, UnsupportedRateLeavesTheList)
{
    std::vector<cplxZeroPolarForm> zeros = {{0.3, 1.5}};
    // A rate of 32 kHz is refused both as target and as source, and the zero must come through
    // unchanged. Equal rates count as success and change nothing either.
    EXPECT_FALSE(resampleExcessPhaseZeros(zeros, 48000, 32000));
    EXPECT_FALSE(resampleExcessPhaseZeros(zeros, 32000, 48000));
    EXPECT_EQ(zeros[0].normAngle, 0.3);
    EXPECT_TRUE(resampleExcessPhaseZeros(zeros, 48000, 48000));
    EXPECT_EQ(zeros[0].radius, 1.5);
}
