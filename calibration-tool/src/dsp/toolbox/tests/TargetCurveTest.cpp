/*
 * Exercises the path from target settings to a shaped spectrum: interpolation, Butterworth
 * prototypes and sections, the in-place ratio of a spectrum to its target, automatic choice of
 * limits and breakpoints, and packing into a flat array. Interpolation and slopes are compared
 * with reference files read by loadF64; the automatic targets are compared with limits and knees
 * worked out in closed form from synthetic band spectra. Refused calls are checked for their error
 * code and for what they leave in the caller's data.
 */
#include "ReferenceData.h"

#include "dsp/toolbox/ButterworthSections.h"
#include "dsp/toolbox/Pchip.h"
#include "dsp/toolbox/TargetCurve.h"
#include "dsp/toolbox/ToolboxAlloc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace ovrintoolbox;

TEST(Pchip, MatchesScipyIncludingExtrapolation)
{
    const auto x = loadF64("pchip_x.f64");
    const auto y = loadF64("pchip_y.f64");
    const auto at = loadF64("pchip_at.f64");
    const auto expected = loadF64("pchip_values.f64");
    std::vector<double> values(at.size());
    ASSERT_TRUE(pchipInterpolate(static_cast<int>(x.size()), x.data(), y.data(), static_cast<int>(at.size()),
                                 at.data(), values.data()));
    for (size_t i = 0; i < at.size(); ++i)
        EXPECT_NEAR(values[i], expected[i], 1e-12) << at[i];

    // The abscissae must rise strictly: the repeated 1.0 is enough for a refusal, as is a single
    // point on the next call.
    const double unordered[] = {0.0, 1.0, 1.0};
    EXPECT_FALSE(pchipInterpolate(3, unordered, y.data(), 1, at.data(), values.data()));
    EXPECT_FALSE(pchipInterpolate(1, x.data(), y.data(), 1, at.data(), values.data()));
}

namespace
{
// 1025 bins span 0 Hz to 24 kHz, so neighbouring bins lie 24000 / 1024 = 23.4375 Hz apart.
constexpr int bins = 1025;
constexpr int rate = 48000;

// Base settings with both slopes switched on but without effect, so that a test can raise the
// order on one side and see that slope alone.
targetParamS slopeTarget()
{
    targetParamS t;
    t.lowLimitHz = 20.0f;
    t.highLimitHz = 20000.0f;
    t.HPSlopeOn = t.LPSlopeOn = true;
    t.HPorder = t.LPorder = 1; // an order-1 slope has an empty prototype: no effect
    return t;
}
} // namespace

// One slope setting and the reference file holding its expected squared power response, one value
// per bin.
struct SlopeCase
{
    const char* file;
    bool highPass;
    int order;
    float corner;
};

class TargetSlopeTest : public ::testing::TestWithParam<SlopeCase>
{
};

// The spectrum starts flat at 1, so what comes back is 1 / target. That is why the measured level
// is negated before it is compared with the reference in dB.
TEST_P(TargetSlopeTest, FollowsScipyButterworthSquared)
{
    const SlopeCase& c = GetParam();
    const auto expected = loadF64(c.file); // |H|^4 of the Butterworth of half the order
    targetParamS target = slopeTarget();
    (c.highPass ? target.HPorder : target.LPorder) = c.order;
    (c.highPass ? target.f_HP : target.f_LP) = c.corner;

    std::vector<float> spectrumValues(bins, 1.0f);
    ASSERT_EQ(targetParams2Spectrum(spectrumValues.data(), bins, &target, rate), OK);
    // Bin 0 is left at exactly 1, even for a high-pass whose target vanishes at 0 Hz; the
    // comparison therefore starts at bin 1.
    EXPECT_EQ(spectrumValues[0], 1.0f);
    for (int k = 1; k < bins; ++k)
    {
        // The floor keeps log10 finite where the reference reaches zero. Bins more than 100 dB
        // down are then skipped, as a 0.01 dB tolerance means little there.
        const double slope = std::max(expected[static_cast<size_t>(k)], 1e-15);
        if (slope < 1e-10)
            continue;
        ASSERT_NEAR(-10.0 * std::log10(spectrumValues[static_cast<size_t>(k)]), 10.0 * std::log10(slope),
                    0.01)
            << c.file << " bin " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(LinkwitzRiley, TargetSlopeTest,
                         ::testing::Values(SlopeCase{"slope_high_4.f64", true, 4, 80.0f},
                                           SlopeCase{"slope_low_8.f64", false, 8, 2000.0f},
                                           SlopeCase{"slope_high_6.f64", true, 6, 300.0f},
                                           SlopeCase{"slope_low_2.f64", false, 2, 10000.0f}));

// An order-4 slope is a second-order Butterworth applied twice: at the corner its power is 1/2 *
// 1/2 = 1/4, or -6.02 dB. The result is the ratio to the target, so the flat spectrum rises to 4
// there, which is +6.02 dB.
TEST(TargetParams2Spectrum, FourthOrderHighPassIsMinusSixDbAtItsCorner)
{
    targetParamS target = slopeTarget();
    target.HPorder = 4;
    target.f_HP = 750.0f; // bin 32 of 1025 at 48 kHz
    std::vector<float> spectrumValues(bins, 1.0f);
    ASSERT_EQ(targetParams2Spectrum(spectrumValues.data(), bins, &target, rate), OK);
    EXPECT_NEAR(10.0 * std::log10(spectrumValues[32]), 6.02, 0.01);
}

// Every row must be turned down before anything is written. The fill of 2 differs from the neutral
// ratio 1, so even a write of "no change" values would show.
TEST(TargetParams2Spectrum, RefusalsLeaveTheSpectrumUntouched)
{
    struct Case
    {
        const char* name;
        int sampleRate;
        targetParamS target;
    };
    targetParamS above = slopeTarget();
    above.tgtBreakPoints = {{1000.0f, 0.0f}, {25000.0f, 0.0f}};
    targetParamS sameGridPoint = slopeTarget();
    sameGridPoint.tgtBreakPoints = {{1000.0f, 0.0f}, {1000.001f, 1.0f}};
    targetParamS steep = slopeTarget();
    steep.HPorder = 34;
    steep.f_HP = 100.0f;
    const Case cases[] = {{"32 kHz", 32000, slopeTarget()},
                          {"breakpoint above half the rate", rate, above},
                          {"two breakpoints on one grid point", rate, sameGridPoint},
                          {"slope order beyond the records", rate, steep}};
    for (const Case& c : cases)
    {
        std::vector<float> spectrumValues(bins, 2.0f);
        EXPECT_EQ(targetParams2Spectrum(spectrumValues.data(), bins, &c.target, c.sampleRate),
                  TARGETPARAMS2SPECTRUM_INVALID_INDATA)
            << c.name;
        EXPECT_EQ(spectrumValues, std::vector<float>(bins, 2.0f)) << c.name;
    }
}

// The input falls steadily with frequency, so a value near 1 outside the limits has to come from
// the function and not from the input. The stretches from 150 to 200 Hz and from 8 to 10 kHz are
// left unchecked, since the ratio may still be moving towards 1 there.
TEST(TargetParams2Spectrum, WithoutSlopesTheRatioIsOneOutsideTheLimits)
{
    targetParamS target;
    target.lowLimitHz = 200.0f;
    target.highLimitHz = 8000.0f;
    std::vector<float> spectrumValues(bins);
    for (int k = 0; k < bins; ++k)
        spectrumValues[static_cast<size_t>(k)] = 1.0f / (1.0f + k * 23.4375f / 1000.0f);
    ASSERT_EQ(targetParams2Spectrum(spectrumValues.data(), bins, &target, rate), OK);
    for (int k = 1; k < bins; ++k)
    {
        const double f = k * 23.4375;
        if (f < 150.0 || f > 10000.0)
        {
            ASSERT_NEAR(spectrumValues[static_cast<size_t>(k)], 1.0f, 2e-3f) << f;
        }
    }
}

// An odd order gives conjugate pairs plus one real pole: for order 3 the pair has real part
// -cos(60°) = -0.5 on the unit circle, and the real pole at -1 comes after it.
TEST(ButterworthSections, PrototypeAndEmptyCascade)
{
    ZeroPoleRecord record;
    butterworthPoles(&record, 3);
    EXPECT_EQ(record.poleCount, 3);
    EXPECT_NEAR(record.entries[0].pole1.real(), -0.5, 1e-12);
    EXPECT_NEAR(std::abs(record.entries[0].pole1), 1.0, 1e-12);
    EXPECT_EQ(record.entries[1].pole1, std::complex<double>(-1.0, 0.0));
    // The same record is reused, so order 0 has to reset the count left by order 3. A cascade
    // without sections then passes a signal unchanged, with response 1.
    butterworthPoles(&record, 0);
    EXPECT_EQ(record.poleCount, 0);
    SectionRecord sections;
    zpk2sos(&sections, &record);
    EXPECT_EQ(sections.sectionCount, 0);
    EXPECT_EQ(sosResponse(&sections, 0.1), std::complex<double>(1.0, 0.0));
}

namespace
{
// A spectrum in dB: +1 dB between the corners, falling 24 dB per octave outside them, over `count`
// bins from 0 Hz to half the rate.
std::unique_ptr<Vector<float>> bandSpectrum(std::vector<float>& storage, int count, double lowCorner,
                                            double highCorner)
{
    // The first bin is 0 Hz and the last is half the rate, hence count - 1 intervals.
    const double binWidth = rate / 2.0 / (count - 1);
    storage.assign(static_cast<size_t>(count), 0.0f);
    for (int k = 0; k < count; ++k)
    {
        // Clamping to 1 Hz keeps log2(lowCorner / f) finite at bin 0.
        const double f = std::max(1.0, k * binWidth);
        double level = 0.0;
        if (f < lowCorner)
            level -= 24.0 * std::log2(lowCorner / f);
        if (f > highCorner)
            level -= 24.0 * std::log2(f / highCorner);
        storage[static_cast<size_t>(k)] = static_cast<float>(level + 1.0);
    }
    // The returned record points into storage and does not own it, so the caller's vector must
    // outlive the record and must not be resized meanwhile.
    auto v = std::make_unique<Vector<float>>();
    v->size = count;
    v->items = storage.data();
    return v;
}

// Owns the targets that createAutoTarget stores in the map. Keys are entered with null values
// before the call; deleting an entry that is still null does nothing, so a failed call needs no
// special handling.
struct TargetMap : std::map<unsigned, targetParamS*>
{
    ~TargetMap()
    {
        for (auto& entry : *this)
            delete entry.second;
    }
};

// Gain of the default tilt, -0.5 dB per octave, centred between 20 Hz and 20 kHz: about +2.49 dB
// at 20 Hz, 0 dB at 20 * sqrt(1000) = 632 Hz and -2.49 dB at 20 kHz.
float tilt(double f)
{
    return static_cast<float>(0.25 * std::log2(1000.0) - 0.5 * std::log2(f / 20.0));
}

// The limits of a band spectrum in closed form: the level falls through -12 dB where the 24 dB per
// octave slope has fallen 13 dB from the +1 dB plateau, 13/24 octave outside each corner. Each limit
// is the last bin whose level is still on the far side of -12 dB (low) or above it (high), so the
// frequency of the highest bin strictly below the crossing.
struct ClosedFormLimits
{
    double low;
    double high;
};

double binBelow(double frequency, double binWidth)
{
    // Ceil minus one, unlike floor, also steps down when the crossing falls exactly on a bin. With
    // bins of 1.4648 Hz, a crossing at 41.2 Hz is 28.1 bins up, giving bin 28 at 41.02 Hz.
    return (std::ceil(frequency / binWidth) - 1.0) * binWidth;
}

ClosedFormLimits bandLimits(double lowCorner, double highCorner, double binWidth)
{
    return {binBelow(lowCorner * std::exp2(-13.0 / 24.0), binWidth),
            binBelow(highCorner * std::exp2(13.0 / 24.0), binWidth)};
}
} // namespace

TEST(CreateAutoTarget, CommonLimitsAndTiltedBreakpoints)
{
    // Fine enough bins (1.46 Hz) that each limit lies within a bin of its closed form.
    constexpr int fineBins = 16385;
    constexpr double binWidth = rate / 2.0 / (fineBins - 1);
    std::vector<float> a, b;
    auto first = bandSpectrum(a, fineBins, 60.0, 12000.0);
    auto second = bandSpectrum(b, fineBins, 90.0, 8000.0);
    const ClosedFormLimits firstLimits = bandLimits(60.0, 12000.0, binWidth);
    const ClosedFormLimits secondLimits = bandLimits(90.0, 8000.0, binWidth);
    // 60 * 2^(-13/24) = 41.18 Hz and 12000 * 2^(13/24) = 17468 Hz; 61.8 Hz and 11.6 kHz.
    ASSERT_NEAR(firstLimits.low, 41.2, 1.5);
    ASSERT_NEAR(firstLimits.high, 17468.0, 1.5);

    struct Alone
    {
        const char* name;
        Vector<float>* spectrum;
        ClosedFormLimits expected;
    };
    // Each spectrum is run alone first, because the joint call below keeps just the outermost
    // limits: both of those come from the first channel, which would hide a wrong upper limit in
    // the second.
    for (const Alone& row : {Alone{"60 Hz to 12 kHz", first.get(), firstLimits},
                             Alone{"90 Hz to 8 kHz", second.get(), secondLimits}})
    {
        SCOPED_TRACE(row.name);
        TargetMap alone;
        alone[0] = nullptr;
        std::map<unsigned, Vector<float>*> only = {{0, row.spectrum}};
        ASSERT_EQ(createAutoTarget(&alone, &only, rate, -1.0f), OK);
        EXPECT_NEAR(alone[0]->lowLimitHz, row.expected.low, 0.01);
        EXPECT_NEAR(alone[0]->highLimitHz, row.expected.high, 0.01);
    }

    std::map<unsigned, Vector<float>*> spectra = {{0, first.get()}, {1, second.get()}};
    TargetMap both;
    both[0] = both[1] = nullptr;
    ASSERT_EQ(createAutoTarget(&both, &spectra, rate, -1.0f), OK);
    // Channels share the widest range: the lowest low limit and the highest high limit.
    const double low = std::min(firstLimits.low, secondLimits.low);
    const double high = std::max(firstLimits.high, secondLimits.high);
    // Each channel's knee: 1.1 times where a 24 dB per octave slope, -3 dB at the channel's own low
    // limit (its high-pass corner), meets the tilt line; 1.15 times the common low limit when that is
    // higher.
    auto breakpointsFor = [&](double ownLow)
    {
        // Setting 24 * log2(f / ownLow) - 3 equal to the tilt line and collecting the log2(f)
        // terms gives the divisor 24 + 0.5 = 24.5.
        double knee =
            1.1 *
            std::exp2((24.0 * std::log2(ownLow) + 0.5 * std::log2(20.0) + 0.25 * std::log2(1000.0) + 3.0) /
                      24.5);
        // Neither channel takes this branch here: the common low limit of 41.0 Hz is below both
        // knees.
        if (low >= knee)
            knee = 1.15 * low;
        // The middle breakpoint is the geometric mean of the outer two, halfway on a logarithmic
        // axis: for the first channel sqrt(51.93 * 13973) is about 852 Hz.
        return std::vector<double>{knee, std::sqrt(knee * 0.8 * high), 0.8 * high};
    };
    const std::map<unsigned, std::vector<double>> expectedBreakpoints = {
        {0u, breakpointsFor(firstLimits.low)}, {1u, breakpointsFor(secondLimits.low)}};
    // 51.9 Hz for the channel from 41.0 Hz, 77.3 Hz for the one from 61.5 Hz.
    ASSERT_NEAR(expectedBreakpoints.at(0)[0], 51.93, 0.01);
    ASSERT_NEAR(expectedBreakpoints.at(1)[0], 77.26, 0.01);
    for (unsigned channel : {0u, 1u})
    {
        SCOPED_TRACE(channel);
        const targetParamS& t = *both[channel];
        const std::vector<double>& breakpoints = expectedBreakpoints.at(channel);
        EXPECT_NEAR(t.lowLimitHz, low, 0.01);
        EXPECT_NEAR(t.highLimitHz, high, 0.01);
        EXPECT_EQ(t.HPorder, 4);
        // The order is filled in although the slope itself stays off.
        EXPECT_FALSE(t.HPSlopeOn);
        EXPECT_EQ(t.tilt_per_oct, -0.5f);
        ASSERT_EQ(t.tgtBreakPoints.size(), breakpoints.size());
        for (size_t i = 0; i < breakpoints.size(); ++i)
        {
            EXPECT_NEAR(t.tgtBreakPoints[i].freq, breakpoints[i], 1e-4 * breakpoints[i]) << i;
            EXPECT_NEAR(t.tgtBreakPoints[i].gain, tilt(breakpoints[i]), 1e-4f) << i;
        }
    }
}

// The first three calls are refused for an empty spectrum map, an unsupported rate and channel
// keys that don't match. The nine-bin spectrum passes those checks and fails in the limit search,
// which empties the map, so that call has to come last.
TEST(CreateAutoTarget, Refusals)
{
    std::vector<float> storage(9, 0.0f);
    Vector<float> tooShort{9, storage.data()};
    std::map<unsigned, Vector<float>*> spectra = {{0, &tooShort}};
    std::map<unsigned, Vector<float>*> none;
    TargetMap targets;
    targets[0] = nullptr;
    EXPECT_EQ(createAutoTarget(&targets, &none, rate, -1.0f), CREATEAUTOTARGET_INVALID_INPUT);
    EXPECT_EQ(createAutoTarget(&targets, &spectra, 32000, -1.0f), CREATEAUTOTARGET_INVALID_INPUT);
    targets[1] = nullptr;
    EXPECT_EQ(createAutoTarget(&targets, &spectra, rate, -1.0f), CREATEAUTOTARGET_INVALID_INPUT);
    targets.erase(1);
    EXPECT_EQ(createAutoTarget(&targets, &spectra, rate, -1.0f), FINDSPECTRUMENDPOINTS_INVALID_INDATA);
    EXPECT_TRUE(targets.empty());
}

TEST(CreateAutoTarget, QuietChannelStillGetsLimits)
{
    std::vector<float> storage(bins, -20.0f);
    Vector<float> quiet{bins, storage.data()};
    std::map<unsigned, Vector<float>*> spectra = {{0, &quiet}};
    TargetMap targets;
    targets[0] = nullptr;
    ASSERT_EQ(createAutoTarget(&targets, &spectra, rate, -1.0f), OK);
    // Nothing above 0 dB or -6 dB: every search falls back to its start. The low limit is the search
    // start, the bin nearest 15 Hz (bin 1, 23.4375 Hz, as a flat spectrum has no valley); the high limit
    // is the last bin, 24 kHz, brought down to 19900 Hz.
    EXPECT_EQ(targets[0]->lowLimitHz, 23.4375f);
    EXPECT_EQ(targets[0]->highLimitHz, 19900.0f);
}

// Layout: both corners, both limits, both orders, then the two slope switches, low-pass before
// high-pass except for the limits, which run low to high. Each entry of tgtBreakPoints2 appends a
// frequency and a gain, so two of them make 8 + 4 = 12 values.
TEST(TargetParamsToArray, PacksTheRecord)
{
    targetParamS t;
    t.f_LP = 18000.0f;
    t.f_HP = 40.0f;
    t.lowLimitHz = 30.0f;
    t.highLimitHz = 17000.0f;
    t.LPorder = 4;
    t.HPorder = 2;
    t.HPSlopeOn = true;
    float* out = nullptr;
    int count = 0;
    targetParamsToArray(&out, &count, &t);
    ASSERT_EQ(count, 8);
    const std::vector<float> expected = {18000, 40, 30, 17000, 4, 2, 0, 1};
    EXPECT_EQ(std::vector<float>(out, out + 8), expected);

    t.tgtBreakPoints2 = {{100.0f, 1.0f}, {1000.0f, -2.0f}};
    targetParamsToArray(&out, &count, &t); // block of 8 for a record of 12: nothing happens
    EXPECT_EQ(count, 8);
    otb_free(out);
    // A null pointer asks for a new block; count still holds 8 from before and is overwritten with
    // 12.
    out = nullptr;
    targetParamsToArray(&out, &count, &t);
    ASSERT_EQ(count, 12);
    EXPECT_EQ(out[10], 1000.0f);
    EXPECT_EQ(out[11], -2.0f);
    otb_free(out);
}
