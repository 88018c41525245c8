/*
 * Feeds small synthetic signals, whose right answers can be worked out by hand, to the routines
 * that vet a recording, find where each channel starts, align responses, build all-pass impulses
 * and vet a microphone curve. The tests share no state and can run in any order. Limits are mostly
 * probed from both sides, with one input just accepted and its neighbour refused. Several tests
 * also check what a call leaves in its output map or buffer, since callers depend on that as well
 * as on the returned code.
 */
#include "ReferenceData.h"

#include "dsp/toolbox/ImpulseSpectrum.h"
#include "dsp/toolbox/LogSweep.h"
#include "dsp/toolbox/MeasurementAnalysis.h"
#include "dsp/toolbox/ToolboxAlloc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ovrintoolbox;

namespace
{
// A -20 dBFS sine of 48000 samples with full-scale samples at the given indices.
std::vector<float> quietSine(const std::vector<int>& fullScale)
{
    std::vector<float> rec(48000);
    for (size_t i = 0; i < rec.size(); ++i)
        rec[i] = 0.1f * std::sin(0.01f * static_cast<float>(i));
    for (int i : fullScale)
        rec[static_cast<size_t>(i)] = 1.0f;
    return rec;
}

// Indices 100 apart, from 1000 upwards, so no two are neighbours and only the total count of
// clipped samples can trigger a refusal, not a run of them.
std::vector<int> isolated(int count)
{
    std::vector<int> indices;
    for (int i = 0; i < count; ++i)
        indices.push_back(1000 + 100 * i);
    return indices;
}
} // namespace

TEST(CheckRec, Cases)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> nanFirst = quietSine({});
    nanFirst[0] = nan;
    // Silence plus one NaN would fail the level check too, so the code returned shows which check
    // comes first.
    std::vector<float> quietWithNan(1000, 0.0f);
    quietWithNan[1] = nan;
    struct Case
    {
        const char* name;
        std::vector<float> rec;
        ERR_CODE result;
    };
    // Two separate clipping limits are pinned here: 10 samples in total pass and 11 fail, while a
    // run of 2 passes and a run of 3 fails although 3 is far below the total limit.
    const Case cases[] = {
        {"silence", std::vector<float>(1000, 0.0f), CHECKREC_REC_LEVEL_TOO_LOW},
        {"11 clipped samples", quietSine(isolated(11)), CHECKREC_TOO_MANY_CLIPPED_SAMPLES},
        {"10 isolated clipped samples", quietSine(isolated(10)), OK},
        {"three clipped in a row", quietSine({500, 501, 502}), CHECKREC_TOO_MANY_CLIPPED_SAMPLES},
        {"two clipped in a row", quietSine({500, 501}), OK},
        {"NaN at index 0 is not examined", nanFirst, OK},
        {"NaN at index 1 before the level", quietWithNan, CHECKREC_RECORDING_CONTAINS_NAN}};
    for (const Case& c : cases)
        EXPECT_EQ(checkRec(c.rec.data(), static_cast<int>(c.rec.size())), c.result) << c.name;
    EXPECT_EQ(checkRec(nullptr, 10), CHECKREC_INVALID_INPUT);
    // A length of zero with a valid pointer counts as too quiet, not as invalid input; only the
    // null pointer above gives that code.
    EXPECT_EQ(checkRec(quietWithNan.data(), 0), CHECKREC_REC_LEVEL_TOO_LOW);
}

namespace
{
// Owns the generated sweep for the length of a test. The constructor uses EXPECT because gtest's
// ASSERT macros return from the function, which a constructor does not allow.
struct Sweep : Vector<float>
{
    Sweep() { EXPECT_EQ(generateLogSweep(this, 12000, 0, 48000, 20.0, 20000.0, 0.0), OK); }
    ~Sweep() { otb_free(items); }
};
} // namespace

TEST(DetectDataStartIndices, FindsEachChannelsStart)
{
    const Sweep stimulus;
    const unsigned fs = 48000;
    const int lagCount = static_cast<int>(fs + fs / 10);
    const unsigned searchLen = static_cast<unsigned>(stimulus.size) + fs + fs / 10;
    const unsigned periodLen = 70000;
    // Each delay is below lagCount (52800), and each delayed sweep ends well inside its own
    // 70000-sample period, so channels never overlap.
    const int delays[] = {5000, 9000, 2500};
    std::vector<float> rec(periodLen * 3, 0.0f);
    for (int channel = 0; channel < 3; ++channel)
        for (int i = 0; i < stimulus.size; ++i)
            rec[static_cast<size_t>(channel) * periodLen + static_cast<size_t>(delays[channel] + i)] +=
                0.5f * stimulus.items[i];

    // The stale entry 7 must be gone after a successful call, which the size check below relies
    // on.
    std::map<unsigned, int> starts = {{7, 1}};
    ASSERT_EQ(detectDataStartIndicesInRec(rec.data(), static_cast<unsigned>(rec.size()), stimulus.items,
                                          stimulus.size, searchLen, lagCount, static_cast<int>(fs / 100),
                                          periodLen, 1, 3, fs, &starts),
              OK);
    ASSERT_EQ(starts.size(), 3u);
    for (unsigned channel = 0; channel < 3; ++channel)
    {
        // The reported start lies 10 ms (480 samples) ahead of the sweep: channel 1 gives 70000 +
        // 9000 - 480 = 78520.
        const int expected =
            static_cast<int>(channel * periodLen) + delays[channel] - static_cast<int>(fs / 100);
        EXPECT_LE(std::abs(starts[channel] - expected), 10) << channel;
    }

    // A period of 52799 samples, one less than lagCount, is refused before the map is touched, so
    // entry 7 survives.
    std::map<unsigned, int> untouched = {{7, 1}};
    EXPECT_EQ(detectDataStartIndicesInRec(rec.data(), static_cast<unsigned>(rec.size()), stimulus.items,
                                          stimulus.size, searchLen, lagCount, 480,
                                          static_cast<unsigned>(lagCount) - 1, 1, 1, fs, &untouched),
              DETECTDATASTARTINDICESINREC_INVALID_INPUT);
    EXPECT_EQ(untouched, (std::map<unsigned, int>{{7, 1}}));
}

TEST(ApplyDelayCalToQvImps, DelaysEveryResponseToTheLatest)
{
    std::vector<std::vector<float>> storage(3, std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8});
    std::vector<Vector<float>> vectors;
    for (auto& s : storage)
        vectors.push_back({8, s.data()});
    // The map points into the vector's elements, so it is built only after the last push_back; a
    // later reallocation would leave the pointers dangling.
    std::map<unsigned, Vector<float>*> responses = {{0, &vectors[0]}, {1, &vectors[1]}, {2, &vectors[2]}};
    // Each shift is the largest delay minus the response's own: 5 - 3 = 2, 5 - 0 = 5 and 5 - 5 =
    // 0. Samples pushed past the end are dropped and the length stays 8.
    std::map<unsigned, int> delays = {{0, 3}, {1, 0}, {2, 5}};
    ASSERT_EQ(applyDelayCalToQvImps(&responses, &delays), OK);
    EXPECT_EQ(storage[0], (std::vector<float>{0, 0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(storage[1], (std::vector<float>{0, 0, 0, 0, 0, 1, 2, 3}));
    EXPECT_EQ(storage[2], (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));

    // A shift longer than the response clears it; maps of different sizes are refused.
    delays = {{0, 0}, {1, 100}, {2, 100}};
    ASSERT_EQ(applyDelayCalToQvImps(&responses, &delays), OK);
    EXPECT_EQ(storage[0], std::vector<float>(8, 0.0f));
    delays.erase(2);
    EXPECT_EQ(applyDelayCalToQvImps(&responses, &delays), APPLYDELAYCALTOQVIMPS_INVALID_INPUT);
}

TEST(ApZeros2Imp, EmptyListGivesAnImpulse)
{
    const std::vector<cplxZeroPolarForm> none;
    for (bool reverse : {false, true})
    {
        OtbBlock out;
        ASSERT_EQ(apZeros2Imp(&none, &out.data, 64, 48000, reverse, 0.2f, 1.0f), OK);
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ(out.data[i], i == (reverse ? 63 : 0) ? 1.0f : 0.0f) << i;
    }
    OtbBlock refused;
    EXPECT_EQ(apZeros2Imp(&none, &refused.data, 64, 48000, false, 2.0f, 1.0f),
              APZEROS2IMP_INVALID_INPUT); // 96 >= 64
    // The time argument is 0 in these two calls, so it cannot be the reason for refusal; the
    // length of 15 and the 32000 Hz rate are.
    EXPECT_EQ(apZeros2Imp(&none, &refused.data, 15, 48000, false, 0.0f, 1.0f), APZEROS2IMP_INVALID_INPUT);
    EXPECT_EQ(apZeros2Imp(&none, &refused.data, 64, 32000, false, 0.0f, 1.0f), APZEROS2IMP_INVALID_INPUT);
}

TEST(ApZeros2Imp, AllPassCascadeIsFlatWithUnitEnergy)
{
    const std::vector<cplxZeroPolarForm> zeros = {{0.3, 1.4}, {1.0, 1.6}, {0.0, 2.0}, {0.75, 1.2}};
    OtbBlock out;
    ASSERT_EQ(apZeros2Imp(&zeros, &out.data, 4096, 48000, false, 5.0f, 0.1f), OK);
    double energy = 0.0;
    for (int i = 0; i < 4096; ++i)
        energy += static_cast<double>(out.data[i]) * out.data[i];
    // By Parseval's theorem, a response with magnitude 1 at every frequency has squared samples
    // that sum to 1.
    EXPECT_NEAR(energy, 1.0, 1e-5);

    // A zero so near the circle that its response outlasts the block is not flat any more.
    const std::vector<cplxZeroPolarForm> slow = {{0.3, 1.0005}};
    OtbBlock truncated;
    EXPECT_EQ(apZeros2Imp(&slow, &truncated.data, 256, 48000, true, 1.0f, 0.1f),
              APZEROS2IMP_MAGNITUDE_DEVIATION_TOLERANCE_EXCEEDED);
    EXPECT_NE(truncated.data, nullptr);
}

TEST(IsValidMicCalibration, Cases)
{
    // Eight evenly spaced points at one level, with i = 0 landing on first and i = 7 on last.
    auto curve = [](float first, float last, float level)
    {
        std::vector<std::pair<float, float>> points;
        for (int i = 0; i < 8; ++i)
            points.push_back({first + (last - first) * static_cast<float>(i) / 7.0f, level});
        return points;
    };
    auto duplicate = curve(20, 20000, 0);
    duplicate[3].first = duplicate[2].first;
    auto sevenPoints = curve(20, 20000, 0);
    sevenPoints.pop_back();
    struct Case
    {
        const char* name;
        std::vector<std::pair<float, float>> points;
        bool valid;
    };
    // Eight points is the smallest count shown to pass. The level cases sit 1 dB outside the range
    // of -100 to 100 dB.
    const Case cases[] = {{"plain", curve(20, 20000, 0), true},
                          {"seven points", sevenPoints, false},
                          {"two equal frequencies", duplicate, false},
                          {"starts at 6000 Hz", curve(6000, 20000, 0), false},
                          {"ends at 9000 Hz", curve(20, 9000, 0), false},
                          {"ends at 200000 Hz", curve(20, 200000, 0), false},
                          {"all below -100 dB", curve(20, 20000, -101), false},
                          {"above 100 dB", curve(20, 20000, 101), false}};
    for (const Case& c : cases)
        EXPECT_EQ(isValidMicCalibration(c.points), c.valid) << c.name;
}
