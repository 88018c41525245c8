// The automatic target's limit hint and the all-pass synthesis from excess-phase zeros against
// numpy (reference/design_reference.py), and the time-correction FIR built from a channel record.
#include "NamedReferenceRows.h"
#include "dsp/toolbox/ExcessPhaseZeros.h"
#include "dsp/toolbox/MeasurementAnalysis.h"
#include "dsp/toolbox/TargetCurve.h"
#include "dsp/toolbox/TimeCorrectionFir.h"
#include "dsp/toolbox/ToolboxAlloc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>

using namespace ovrintoolbox;

namespace
{
// The data is loaded at the first call and shared by the tests, so references into it stay valid
// between calls.
const refdata::ReferenceData& reference()
{
    static const refdata::ReferenceData data("design_reference.txt");
    return data;
}

/** Group delay in samples of h at w radians per sample: Re(sum n h[n] e^-jwn / sum h[n] e^-jwn). */
double groupDelay(const float* h, int n, double w)
{
    // Both sums use the same phase terms, so a pure delay cancels to its own length: with only
    // h[5] = 1, plain is e^-j5w, weighted is 5 e^-j5w and the result is 5. The response must not
    // vanish at w, or the division has no meaning.
    std::complex<double> plain, weighted;
    for (int k = 0; k < n; ++k)
    {
        const std::complex<double> e = std::polar(1.0, -w * k);
        plain += static_cast<double>(h[k]) * e;
        weighted += static_cast<double>(k) * h[k] * e;
    }
    return (weighted / plain).real();
}

std::vector<cplxZeroPolarForm> referenceZeros()
{
    std::vector<cplxZeroPolarForm> zeros;
    const auto& angles = reference()["ap_angles"];
    const auto& radii = reference()["ap_radii"];
    // Angles and radii are paired by index, so the radii row must be at least as long as the
    // angles row.
    for (size_t i = 0; i < angles.size(); ++i)
        zeros.push_back({angles[i], radii[i]});
    return zeros;
}
} // namespace

TEST(CreateAutoTargetHint, HighLimitFollowsTheWeightedMinimumBelowTheHint)
{
    const auto& sizes = reference()["hint_sizes"];
    const int fs = static_cast<int>(sizes[0]);
    const float hint = static_cast<float>(sizes[2]);
    auto d1 = reference().floats("hint_d1");
    auto d2 = reference().floats("hint_d2");
    // Both vectors point into d1 and d2, which must stay alive and keep their size while the
    // spectra are in use.
    Vector<float> first{static_cast<int32_t>(d1.size()), d1.data()};
    Vector<float> second{static_cast<int32_t>(d2.size()), d2.data()};

    struct Case
    {
        const char* name;
        std::map<unsigned, Vector<float>*> spectra;
        double expectedHigh;
    };
    const Case cases[] = {
        {"two channels", {{3, &first}, {4, &second}}, reference().scalar("hint_high_two")},
        {"one channel", {{3, &first}}, reference().scalar("hint_high_one")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The target map starts with the same channel keys as the spectra and null values;
        // createAutoTarget puts the new targets into those entries.
        std::map<unsigned, targetParamS*> targets;
        for (const auto& entry : c.spectra)
            targets[entry.first] = nullptr;
        ASSERT_EQ(createAutoTarget(&targets, &c.spectra, fs, hint), OK);
        // Ownership is taken before the checks on the targets, so an ASSERT that leaves the test
        // early still frees them.
        std::vector<std::unique_ptr<targetParamS>> owned;
        for (auto& entry : targets)
            owned.emplace_back(entry.second);
        for (const auto& target : owned)
        {
            ASSERT_NE(target, nullptr);
            EXPECT_NEAR(target->highLimitHz, c.expectedHigh, 1e-2);
            // The break points must be non-empty before back() may be called on them.
            ASSERT_FALSE(target->tgtBreakPoints.empty());
            EXPECT_LE(target->tgtBreakPoints.back().freq, target->highLimitHz);
        }

        // Without the hint the high limit is the channels' own, far above it.
        for (auto& entry : targets)
            entry.second = nullptr;
        // The entries were reset to null because the first round's targets still belong to the
        // vector above; the second round's are taken over one by one below.
        ASSERT_EQ(createAutoTarget(&targets, &c.spectra, fs, -1.0f), OK);
        for (auto& entry : targets)
        {
            std::unique_ptr<targetParamS> target(entry.second);
            EXPECT_GT(target->highLimitHz, 15000.0f);
        }
    }
}

TEST(ApZeros2Imp, GroupDelayIsTheZerosOwn)
{
    const auto zeros = referenceZeros();
    const auto& w = reference()["ap_w"];
    const auto& expected = reference()["ap_group_delay"];
    constexpr int len = 16384;
    float* out = nullptr;
    ASSERT_EQ(apZeros2Imp(&zeros, &out, len, 48000, false, 1.0f, 1.0f), OK);
    // The toolbox allocated the array, so it is released through OtbDeleter rather than a plain
    // delete.
    std::unique_ptr<float[], OtbDeleter> owner(out);
    // The tolerance is 2 % of the expected delay plus 0.05 samples, which keeps it usable near
    // zero: a delay of 10 samples may be off by 0.25.
    for (size_t i = 0; i < w.size(); ++i)
        EXPECT_NEAR(groupDelay(out, len, w[i]), expected[i], 0.02 * expected[i] + 0.05) << "at w = " << w[i];

    // Reversed, the all-pass is mirrored in time: its group delay is len - 1 minus the forward one.
    float* reversed = nullptr;
    ASSERT_EQ(apZeros2Imp(&zeros, &reversed, len, 48000, true, 1.0f, 1.0f), OK);
    std::unique_ptr<float[], OtbDeleter> reversedOwner(reversed);
    // Sample k moves to len - 1 - k, so a forward delay of 10 becomes 16383 - 10 = 16373. The
    // tolerance still follows the forward delay, not the much larger mirrored one. Every seventh
    // frequency is enough here, as each one sums all 16384 samples.
    for (size_t i = 0; i < w.size(); i += 7)
        EXPECT_NEAR(groupDelay(reversed, len, w[i]), len - 1 - expected[i], 0.02 * expected[i] + 0.05)
            << "at w = " << w[i];
}

TEST(TimeCorrectionFir, IsTheReversedAllPassAtEachRate)
{
    SingleChannelServerComputationInputData record;
    record.excessPhaseZeros = referenceZeros();
    record.sampleRate = 48000;
    record.filterLengthMs = 300.0f;
    record.winLengthMs = 30.0f;
    record.magnDistThreshold = 1.0f;
    record.isValid = true;
    record.desiredSampleRates = {48000, 96000};

    float* fir = nullptr;
    int length = 0;
    ASSERT_EQ(timeCorrectionFir(record, 48000, &fir, length), OK);
    std::unique_ptr<float[], OtbDeleter> owner(fir);
    // 300 ms at 48000 samples per second is 14400 taps.
    ASSERT_EQ(length, 14400);
    float* direct = nullptr;
    // The direct call repeats the record's settings with reversal on, so the samples are compared
    // for exact equality, not within a tolerance.
    ASSERT_EQ(apZeros2Imp(&record.excessPhaseZeros, &direct, length, 48000, true, 30.0f, 1.0f), OK);
    std::unique_ptr<float[], OtbDeleter> directOwner(direct);
    for (int i = 0; i < length; ++i)
        ASSERT_EQ(fir[i], direct[i]) << i;

    // The polarity flag negates; another rate moves the zeros first and scales the length.
    record.reverseSign = true;
    float* negated = nullptr;
    ASSERT_EQ(timeCorrectionFir(record, 48000, &negated, length), OK);
    std::unique_ptr<float[], OtbDeleter> negatedOwner(negated);
    // Here and below a stride samples the response across its whole length without asserting on
    // every tap.
    for (int i = 0; i < length; i += 97)
        ASSERT_EQ(negated[i], -direct[i]) << i;
    float* high = nullptr;
    ASSERT_EQ(timeCorrectionFir(record, 96000, &high, length), OK);
    std::unique_ptr<float[], OtbDeleter> highOwner(high);
    // The duration stays at 300 ms, so doubling the rate doubles the taps.
    EXPECT_EQ(length, 28800);
    auto moved = record.excessPhaseZeros;
    // Resampling changes the zeros in place, so it works on a copy and leaves the record as it
    // was.
    ASSERT_TRUE(resampleExcessPhaseZeros(moved, 48000, 96000));
    float* expectedHigh = nullptr;
    ASSERT_EQ(apZeros2Imp(&moved, &expectedHigh, 28800, 96000, true, 30.0f, 1.0f), OK);
    std::unique_ptr<float[], OtbDeleter> expectedHighOwner(expectedHigh);
    // The record still has reverseSign set from the step above, hence the minus sign against the
    // unnegated response.
    for (int i = 0; i < 28800; i += 89)
        ASSERT_EQ(high[i], -expectedHigh[i]) << i;
}

TEST(TimeCorrectionFir, RefusesInvalidRecords)
{
    // The base record is acceptable, and each case spoils one thing in a copy of it, so a refusal
    // can be traced to that change alone.
    SingleChannelServerComputationInputData valid;
    valid.sampleRate = 48000;
    valid.filterLengthMs = 20.0f;
    valid.winLengthMs = 2.0f;
    valid.magnDistThreshold = 0.75f;
    valid.isValid = true;
    struct Case
    {
        const char* name;
        // The lambdas capture nothing, which lets them convert to a plain function pointer.
        void (*change)(SingleChannelServerComputationInputData&);
        std::uint32_t rate;
    };
    // The window case puts 30 ms against a 20 ms filter. The shortest filter, 0.05 ms at 48000,
    // comes to just 2.4 samples. The target rate case leaves the record alone and varies only the
    // requested rate.
    const Case cases[] = {
        {"not valid", [](auto& r) { r.isValid = false; }, 48000},
        {"record rate", [](auto& r) { r.sampleRate = 32000; }, 48000},
        {"target rate", [](auto&) {}, 22050},
        {"window above length", [](auto& r) { r.winLengthMs = 30.0f; }, 48000},
        {"too short", [](auto& r) { r.filterLengthMs = 0.05f; }, 48000},
    };
    for (const auto& c : cases)
    {
        auto record = valid;
        c.change(record);
        float* out = nullptr;
        // Starting at -1 shows that a refusal really writes 0 to the length instead of leaving it
        // untouched.
        int length = -1;
        EXPECT_EQ(timeCorrectionFir(record, c.rate, &out, length), APZEROSTOIMPULSERESPONSES_INVALID_INPUT)
            << c.name;
        EXPECT_EQ(out, nullptr) << c.name;
        EXPECT_EQ(length, 0) << c.name;
    }
}
