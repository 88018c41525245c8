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

    const double unordered[] = {0.0, 1.0, 1.0};
    EXPECT_FALSE(pchipInterpolate(3, unordered, y.data(), 1, at.data(), values.data()));
    EXPECT_FALSE(pchipInterpolate(1, x.data(), y.data(), 1, at.data(), values.data()));
}

namespace
{
constexpr int bins = 1025;
constexpr int rate = 48000;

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

TEST_P(TargetSlopeTest, FollowsScipyButterworthSquared)
{
    const SlopeCase& c = GetParam();
    const auto expected = loadF64(c.file); // |H|^4 of the Butterworth of half the order
    targetParamS target = slopeTarget();
    (c.highPass ? target.HPorder : target.LPorder) = c.order;
    (c.highPass ? target.f_HP : target.f_LP) = c.corner;

    std::vector<float> spectrumValues(bins, 1.0f);
    ASSERT_EQ(targetParams2Spectrum(spectrumValues.data(), bins, &target, rate), OK);
    EXPECT_EQ(spectrumValues[0], 1.0f);
    for (int k = 1; k < bins; ++k)
    {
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

TEST(TargetParams2Spectrum, FourthOrderHighPassIsMinusSixDbAtItsCorner)
{
    targetParamS target = slopeTarget();
    target.HPorder = 4;
    target.f_HP = 750.0f; // bin 32 of 1025 at 48 kHz
    std::vector<float> spectrumValues(bins, 1.0f);
    ASSERT_EQ(targetParams2Spectrum(spectrumValues.data(), bins, &target, rate), OK);
    EXPECT_NEAR(10.0 * std::log10(spectrumValues[32]), 6.02, 0.01);
}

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

TEST(ButterworthSections, PrototypeAndEmptyCascade)
{
    ZeroPoleRecord record;
    butterworthPoles(&record, 3);
    EXPECT_EQ(record.poleCount, 3);
    EXPECT_NEAR(record.entries[0].pole1.real(), -0.5, 1e-12);
    EXPECT_NEAR(std::abs(record.entries[0].pole1), 1.0, 1e-12);
    EXPECT_EQ(record.entries[1].pole1, std::complex<double>(-1.0, 0.0));
    butterworthPoles(&record, 0);
    EXPECT_EQ(record.poleCount, 0);
    SectionRecord sections;
    zpk2sos(&sections, &record);
    EXPECT_EQ(sections.sectionCount, 0);
    EXPECT_EQ(sosResponse(&sections, 0.1), std::complex<double>(1.0, 0.0));
}

namespace
{
// A spectrum in dB: 0 dB between the corners, falling 24 dB per octave outside them.
std::unique_ptr<Vector<float>> bandSpectrum(std::vector<float>& storage, double lowCorner, double highCorner)
{
    storage.assign(bins, 0.0f);
    for (int k = 0; k < bins; ++k)
    {
        const double f = std::max(1.0, k * 23.4375);
        double level = 0.0;
        if (f < lowCorner)
            level -= 24.0 * std::log2(lowCorner / f);
        if (f > highCorner)
            level -= 24.0 * std::log2(f / highCorner);
        storage[static_cast<size_t>(k)] = static_cast<float>(level + 1.0);
    }
    auto v = std::make_unique<Vector<float>>();
    v->size = bins;
    v->items = storage.data();
    return v;
}

struct TargetMap : std::map<unsigned, targetParamS*>
{
    ~TargetMap()
    {
        for (auto& entry : *this)
            delete entry.second;
    }
};

float tilt(double f)
{
    return static_cast<float>(0.25 * std::log2(1000.0) - 0.5 * std::log2(f / 20.0));
}
} // namespace

TEST(CreateAutoTarget, CommonLimitsAndTiltedBreakpoints)
{
    std::vector<float> a, b;
    auto first = bandSpectrum(a, 60.0, 12000.0);
    auto second = bandSpectrum(b, 90.0, 8000.0);
    std::map<unsigned, Vector<float>*> spectra = {{0, first.get()}, {1, second.get()}};

    TargetMap alone0, alone1, both;
    alone0[0] = nullptr;
    alone1[1] = nullptr;
    both[0] = both[1] = nullptr;
    std::map<unsigned, Vector<float>*> only0 = {{0, first.get()}}, only1 = {{1, second.get()}};
    ASSERT_EQ(createAutoTarget(&alone0, &only0, rate, -1.0f), OK);
    ASSERT_EQ(createAutoTarget(&alone1, &only1, rate, -1.0f), OK);
    ASSERT_EQ(createAutoTarget(&both, &spectra, rate, -1.0f), OK);

    const float low = std::min(alone0[0]->lowLimitHz, alone1[1]->lowLimitHz);
    const float high = std::max(alone0[0]->highLimitHz, alone1[1]->highLimitHz);
    EXPECT_LT(alone0[0]->lowLimitHz, 60.0f);
    EXPECT_GT(alone0[0]->highLimitHz, 12000.0f);
    for (unsigned channel : {0u, 1u})
    {
        const targetParamS& t = *both[channel];
        EXPECT_EQ(t.lowLimitHz, low);
        EXPECT_EQ(t.highLimitHz, high);
        EXPECT_EQ(t.HPorder, 4);
        EXPECT_FALSE(t.HPSlopeOn);
        EXPECT_EQ(t.tilt_per_oct, -0.5f);
        ASSERT_EQ(t.tgtBreakPoints.size(), 3u);
        EXPECT_NEAR(t.tgtBreakPoints[2].freq, 0.8f * high, 1e-2f);
        for (const targetBreakPointS& point : t.tgtBreakPoints)
            EXPECT_NEAR(point.gain, tilt(point.freq), 1e-4f);
    }
}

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
    EXPECT_GE(targets[0]->lowLimitHz, 12.0f);
    EXPECT_LE(targets[0]->highLimitHz, 19900.0f);
    EXPECT_LT(targets[0]->lowLimitHz, targets[0]->highLimitHz);
}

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
    out = nullptr;
    targetParamsToArray(&out, &count, &t);
    ASSERT_EQ(count, 12);
    EXPECT_EQ(out[10], 1000.0f);
    EXPECT_EQ(out[11], -2.0f);
    otb_free(out);
}
