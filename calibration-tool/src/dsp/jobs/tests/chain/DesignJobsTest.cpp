// The design jobs one by one on small synthetic projects: the documented figures, the error paths and
// what stays stored after a failure.
#include "DesignChain.h"

#include "dsp/jobs/AutoTargetJob.h"
#include "dsp/jobs/CreateChannelDataJob.h"
#include "dsp/jobs/DelayAndGainCalibrationJob.h"
#include "dsp/jobs/FIRtoFIIRJobs.h"
#include "dsp/jobs/GainDelayCalibration.h"
#include "dsp/jobs/MagnCorrFilterDesignJob.h"
#include "dsp/jobs/QuickValidJob.h"
#include "dsp/jobs/TimeAlignment.h"
#include "dsp/jobs/TimeCorrFilterDesignJob.h"
#include "dsp/toolbox/Biquad.h"
#include "dsp/toolbox/ToolboxAlloc.h"
#include "dsp/toolbox/ToolboxVector.h"
#include "model/proxy/DataProxy.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"
#include "utils/tasks/TaskManager.h"
#include "utils/testsupport/MessageLoop.h"
#include "utils/testsupport/TemporaryHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <numbers>
#include <tuple>

using namespace ovrintoolbox;

namespace
{
// The helpers and most tests below use this rate. Two subwoofer tests declare their own local fs
// of the same value, so a change here does not reach them.
constexpr int fs = 48000;

/** A causal damped two-tone response whose onset starts at t0 samples (fractional). */
std::vector<float> dampedResponse(int length, double t0, double scale = 1.0)
{
    // Samples up to and including t0 keep this zero, so the response is strictly causal.
    std::vector<float> x(length, 0.0f);
    for (int n = 0; n < length; ++n)
    {
        // The formula is evaluated at the fractional time itself, so no resampling blurs the
        // shift. With t0 = 1002.75 the first non-zero sample is n = 1003, at t = 0.25.
        const double t = n - t0;
        if (t <= 0.0)
            continue;
        const double s = t / fs;
        // A 180 Hz tone decays with a 20 ms time constant. The 1300 Hz tone has half its amplitude
        // and a further 4 ms envelope, which together give about 3.3 ms, so the high part marks
        // the onset and the low part forms the tail.
        x[n] = static_cast<float>(scale * std::exp(-s / 0.02) *
                                  (std::sin(2 * std::numbers::pi * 180.0 * s) +
                                   0.5 * std::sin(2 * std::numbers::pi * 1300.0 * s) * std::exp(-s / 0.004)));
    }
    return x;
}

// Returns a raw pointer, and the callers below hand it straight to setChannel. Only the impulse
// response, delay, gain and rate are filled in; a test that needs a spectrum or a quick-validation
// response adds it itself.
ovrin::ChannelMeasurement* record(std::vector<float> response, int delay = 0, float gain = 1.0f)
{
    auto* r = new ovrin::ChannelMeasurement();
    assignVector(r->impresp, response.data(), static_cast<int32_t>(response.size()));
    r->delay = delay;
    r->gain = gain;
    r->sr = fs;
    return r;
}

// The corner frequencies equal the band limits and the tilt is zero. The slope switches and break
// points keep the struct's defaults, so a test that depends on break points must set them, as the
// gain calibration test does.
targetParamS flatTarget(float low, float high)
{
    targetParamS t;
    t.lowLimitHz = low;
    t.highLimitHz = high;
    t.f_HP = low;
    t.f_LP = high;
    t.tilt_per_oct = 0.0f;
    return t;
}

class DesignJobs : public ::testing::Test
{
protected:
    // Touches nothing but the current document, which lets
    // PositionsApartInTimeDesignLikeIdenticalOnes call it again after swapping in a fresh one.
    void SetUp() override
    {
        document->srPlay = static_cast<std::uint32_t>(fs);
        document->channels = 2u;
    }

    void TearDown() override
    {
        // A job can queue another, so work may still be running when the test body ends. The
        // message loop runs until the manager is idle, and only then are the process-wide
        // singletons touched, so that no job loses them under its feet.
        testsupport::runMessageLoopUntil([] { return DspJobManager::getInstance()->getBusyCount() == 0; });
        DspJobManager::getInstance(true);
        TaskManager::getInstance(true);
        ovrin::DataProxy::getInstance(true);
    }

    /** Positions 0 .. n-1 holding the given responses of channel 0 (and copies for channel 1). */
    void storePositions(const std::vector<std::vector<float>>& responses)
    {
        // Ids restart at 0 on each call. The id also goes into channel 0's delay (100, 101, ...)
        // before it is incremented, so a test can recognise which position a record came from;
        // channel 1 has 90 at each position.
        std::uint32_t id = 0;
        for (const auto& response : responses)
        {
            ovrin::MultiChannelMeasurement::Ptr m = new ovrin::MultiChannelMeasurement(2, false);
            m->setChannel(0, record(response, 100 + static_cast<int>(id)));
            m->setChannel(1, record(response, 90));
            document->setMeasurement(m, id++);
        }
    }

    /** Two channels at two positions with quick-validation responses, targets and earlier
        corrections (-5 dB, 2 ms) that a failed calibration must reset. */
    void storeCalibrationInput()
    {
        // Starting from an empty document lets a test call this once per case: a position removed
        // or a target erased by the previous case is put back.
        document->clear();
        storePositions({dampedResponse(24000, 500.0), dampedResponse(24000, 510.0)});
        for (const std::uint32_t channel : {0u, 1u})
        {
            for (const auto id : document->getMeasurementIds())
            {
                auto& r = *document->getMeasurement(id)->channels.at(channel);
                // 8928 samples are 186 ms at 48 kHz, the length the channel-data tests also find
                // for the averaged response. The stored responses have 24000 samples, so the read
                // stays inside them.
                assignVector(r.qvimpresp, r.impresp.items, 8928);
            }
            // The values differ from zero on purpose: a zero read after the job then proves a
            // reset and not merely an untouched default.
            auto* data = new ovrin::ChannelData();
            data->gainCorrection_dB = -5.0f;
            data->delayCorrection_ms = 2.0f;
            document->setChannelData(data, channel);
            document->setChannelTarget(channel, flatTarget(40.0f, 16000.0f));
        }
    }

    // Builds the job with the id that runStage supplies, followed by the given arguments, and
    // returns the errors keyed by channel; an empty map means success. The arguments are captured
    // by reference and forwarded inside the lambda, so the lambda must run within this call and no
    // more than once.
    template <typename Job, typename... Args> DspJobErrors runJob(Args&&... args)
    {
        return designchain::runStage(
            "test", [&](std::uint64_t id)
            { DspJobManager::getInstance()->addJob(new Job(id, std::forward<Args>(args)...), true); });
    }

    // Members are destroyed in reverse order, so the document goes first, then the temporary home,
    // and JUCE's message manager last. Keep this order: TearDown still pumps the message loop, and
    // the document must not outlive the other two.
    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;
    ovrin::OvrinDocument::Ptr document = new ovrin::OvrinDocument();
};

TEST(TimeAlignmentSizes, FollowTheRateAndTheChannelKind)
{
    struct Case
    {
        int fs;
        bool sub;
        TimeAlignmentSizes expected;
    };
    // At 96 kHz the subwoofer row differs from the full-range row in its first, fourth and sixth
    // values. The 44.1 kHz row covers rounding: 192 at 48 kHz scales to 176.4 and is expected as
    // 177.
    const Case cases[] = {
        {48000, false, {4, 19200, 96000, 289, 192, 72, 20}},
        {96000, true, {1, 38400, 192000, 1921, 384, 960, 39}},
        {96000, false, {2, 38400, 192000, 577, 384, 144, 39}},
        {44100, false, {4, 17640, 88200, 265, 177, 67, 18}},
    };
    for (const auto& c : cases)
    {
        // The response length passed is half a second, so the upsampled length checked below is 4
        // * 24000 = 96000 at 48 kHz and 4 * 22050 = 88200 at 44.1 kHz, whatever the factor is.
        const auto s = TimeAlignmentSizes::forRate(c.fs, c.fs / 2, c.sub);
        EXPECT_EQ(s.factor, c.expected.factor) << c.fs << c.sub;
        EXPECT_EQ(s.onsetWindow, c.expected.onsetWindow) << c.fs << c.sub;
        EXPECT_EQ(s.upsampledLength, 4 * (c.fs / 2)) << c.fs << c.sub;
        EXPECT_EQ(s.fadeLength, c.expected.fadeLength) << c.fs << c.sub;
        EXPECT_EQ(s.preOnsetMargin, c.expected.preOnsetMargin) << c.fs << c.sub;
        EXPECT_EQ(s.coarseRange, c.expected.coarseRange) << c.fs << c.sub;
        EXPECT_EQ(s.fineRange, c.expected.fineRange) << c.fs << c.sub;
    }
}

TEST(TimeAlignment, FindsAFractionalDelayToAQuarterSample)
{
    const int length = 12000;
    // The delays cover a late copy, an early one and a shift of several samples, each on a
    // quarter-sample grid, so the ideal result is a whole number of quarter samples.
    for (const double delay : {2.75, -1.5, 9.25})
    {
        // The first response is the reference and the second is moved onto it. The call rewrites
        // the responses in place, which is why the reference is computed afresh for the comparison
        // below.
        std::vector<std::vector<float>> responses = {dampedResponse(length, 1000.0),
                                                     dampedResponse(length, 1000.0 + delay)};
        std::vector<int> shifts;
        ASSERT_EQ(timeAlignResponses(responses, length, fs, false, shifts), OK) << delay;
        // Shifts count quarter samples and have the opposite sign of the delay: a copy 2.75
        // samples late needs -11, one 1.5 samples early needs +6. The tolerance of 1 is a quarter
        // of a sample.
        EXPECT_NEAR(shifts[1], -4.0 * delay, 1.0) << delay;
        // The aligned copy lies on the reference.
        const auto reference = dampedResponse(length, 1000.0);
        double error = 0.0, energy = 0.0;
        // The range starts 100 samples before the onset, so energy smeared ahead of it counts as
        // error, and runs through 3000 samples of decay. The limit of 1e-3 in energy is -30 dB.
        for (int i = 900; i < 4000; ++i)
        {
            error += std::pow(responses[1][i] - reference[i], 2);
            energy += std::pow(reference[i], 2);
        }
        EXPECT_LT(error / energy, 1e-3) << delay;
    }
    // One response has nothing to be aligned to and is refused, although the channel-data job
    // itself succeeds with a single position. Silence is a different error, because it has no
    // onset to search from.
    std::vector<std::vector<float>> one = {dampedResponse(length, 1000.0)};
    std::vector<int> shifts;
    EXPECT_EQ(timeAlignResponses(one, length, fs, false, shifts), TIMEALIGN_INVALID_INPUT);
    std::vector<std::vector<float>> silent(2, std::vector<float>(length, 0.0f));
    EXPECT_EQ(timeAlignResponses(silent, length, fs, false, shifts), TIMEALIGN_FAILED_TO_FIND_START_IDCS);
}

/** Channel-data runs whose hand-over to the time-correction design is counted, not run. */
class ChannelData : public DesignJobs
{
protected:
    void SetUp() override
    {
        DesignJobs::SetUp();
        // setFollowUp hands back the hook it replaces, which is kept so that TearDown can restore
        // it. The new hook captures this fixture and must not stay installed after the test.
        previous = CreateChannelDataJob::setFollowUp(
            [this](std::uint64_t, std::uint32_t, const ovrin::OvrinDocument::Ptr&) { ++followUps; });
    }
    void TearDown() override
    {
        // The base class drains the jobs first. Restoring the hook before that would let a late
        // channel-data job start a real time-correction design.
        DesignJobs::TearDown();
        CreateChannelDataJob::setFollowUp(previous);
    }

    // Atomic because the hand-over need not happen on the test's own thread.
    std::atomic<int> followUps{0};
    CreateChannelDataJob::FollowUp previous;
};

TEST_F(ChannelData, OfOnePositionIsItsResponse)
{
    storePositions({dampedResponse(24000, 800.0)});
    const auto errors = runJob<CreateChannelDataJob>(0u, document);
    ASSERT_TRUE(errors.empty()) << formatJobErrors(errors);
    const auto data = document->getChannelData(0);
    ASSERT_NE(data, nullptr);
    // The average is 186 ms long, shorter than the stored 24000 samples. The spectrum has 48000 /
    // 2 + 1 = 24001 bins, which puts them 1 Hz apart up to 24 kHz.
    ASSERT_EQ(data->avgImpResp.size, 8928);
    ASSERT_EQ(data->avgSpectrum.size, 24001);
    // With one position the samples must match exactly, not approximately: no alignment, fade or
    // scaling may touch them, and the onset stays where it was, at 800.
    const auto& stored = document->getMeasurement(0)->channels.at(0)->impresp;
    for (int i = 0; i < 8928; ++i)
        ASSERT_EQ(data->avgImpResp.items[i], stored.items[i]) << i;
    EXPECT_EQ(data->gainCorrection_dB, 0.0f);
    EXPECT_EQ(data->avgQVImpResp.size, 0);
    EXPECT_EQ(followUps, 1);
}

TEST_F(ChannelData, ReadsPositionsOfDifferentLengthsOnlyToTheShortest)
{
    // The second position has half the samples of the first. The common 12000 still exceed the
    // 8928 that are kept, so the result has its usual length.
    storePositions({dampedResponse(24000, 800.0), dampedResponse(12000, 803.0)});
    const auto errors = runJob<CreateChannelDataJob>(0u, document);
    ASSERT_TRUE(errors.empty()) << formatJobErrors(errors);
    EXPECT_EQ(document->getChannelData(0)->avgImpResp.size, 8928);
    EXPECT_EQ(document->getMeasurement(1)->channels.at(0)->delay, 101); // never rewritten
}

TEST_F(ChannelData, FailuresRemoveTheChannelsData)
{
    struct Case
    {
        const char* name;
        std::function<void(ovrin::OvrinDocument&)> change;
        ERR_CODE expected;
    };
    const Case cases[] = {
        {"missing response",
         [](ovrin::OvrinDocument& d)
         {
             // Adds a further position, id 5, whose channel 0 has an empty response. One unusable
             // position is enough to fail the channel, even though positions 0 and 1 are good.
             ovrin::MultiChannelMeasurement::Ptr m = new ovrin::MultiChannelMeasurement(2, false);
             m->setChannel(0, new ovrin::ChannelMeasurement());
             d.setMeasurement(m, 5);
         },
         CREATECHANNELDATA_INVALID_INPUT},
        {"smoothing above two octaves",
         [](ovrin::OvrinDocument&)
         { SettingsManager::userSettings().setValue(settingkeys::smoothResdBOct, 3.0); },
         CREATECHANNELDATA_INVALID_INPUT},
        {"reference without onset",
         [](ovrin::OvrinDocument& d)
         {
             // Replaces position 0, the one the others are aligned to, with silence. The
             // alignment's own error code must come through the job unchanged.
             ovrin::MultiChannelMeasurement::Ptr m = new ovrin::MultiChannelMeasurement(2, false);
             m->setChannel(0, record(std::vector<float>(24000, 0.0f)));
             d.setMeasurement(m, 0);
         },
         TIMEALIGN_FAILED_TO_FIND_START_IDCS},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The setting is removed separately because it lives outside the document and clearing
        // that does not undo it. The case's change comes last, after valid input is in place, so
        // that it is the one thing wrong.
        document->clear();
        SettingsManager::userSettings().removeValue(settingkeys::smoothResdBOct);
        storePositions({dampedResponse(24000, 800.0), dampedResponse(24000, 803.0)});
        // Data from an earlier run is put in place first; otherwise the null check below would
        // pass without the job removing anything.
        document->setChannelData(new ovrin::ChannelData(), 0);
        c.change(*document);
        const auto errors = runJob<CreateChannelDataJob>(0u, document);
        ASSERT_EQ(errors.count(0), 1u);
        EXPECT_EQ(errors.at(0), c.expected);
        EXPECT_EQ(document->getChannelData(0), nullptr);
        // The counter is not reset between cases, so zero here also covers the cases before this
        // one.
        EXPECT_EQ(followUps, 0); // no time-correction job
    }
    SettingsManager::userSettings().removeValue(settingkeys::smoothResdBOct);
}

TEST(TimeCorrectionLength, FollowsTheLongestFirTheDeviceTakes)
{
    struct Case
    {
        const char* name;
        ovrin::TopologyMap topology;
        std::vector<std::uint32_t> rates;
        float expected;
    };
    auto pairs = [](int taps)
    {
        juce::StringPairArray p;
        p.set("NbrOfFIRTaps", juce::String(taps));
        return p;
    };
    // The length is the taps' duration less the 4.5 ms margin: 2000 / 48000 s = 41.6667 ms gives
    // 37.1667, and 4000 taps at 96 kHz give the same. 100 taps last 2.08 ms, less than the margin,
    // and yield the floor of 1 ms. A rate without a topology entry is passed over and does not
    // shorten the result.
    const Case cases[] = {
        {"FIIR at two rates",
         {{"FIIR", {{48000, pairs(2000)}, {96000, pairs(4000)}}}},
         {48000, 96000},
         37.1667f},
        {"FIR only", {{"FIR", {{48000, pairs(20000)}}}}, {48000}, 412.1667f},
        {"fewer taps than the margin", {{"FIIR", {{48000, pairs(100)}}}}, {48000}, 1.0f},
        {"no topology at the rate", {{"FIIR", {{48000, pairs(2000)}}}}, {48000, 96000}, 37.1667f},
    };
    for (const auto& c : cases)
    {
        ovrin::OvrinDocument document;
        document.topology = c.topology;
        EXPECT_NEAR(TimeCorrFilterDesignJob::timeCorrectionLengthMs(document, c.rates, 4.5), c.expected, 1e-3)
            << c.name;
    }
}

TEST_F(DesignJobs, TimeCorrectionFailureLeavesTheRecordButMarksItInvalid)
{
    // The record is given recognisable values first. Afterwards the length of 12 ms must still be
    // there while isValid is false, so readers have to test isValid and not infer validity from
    // the other fields.
    auto& filters = document->getChannelFilters(0);
    filters.serverInputData.isValid = true;
    filters.serverInputData.filterLengthMs = 12.0f;
    const std::vector<float> old(100, 0.5f);
    // A Vector built from a size and a pointer to the test's own array. The const_cast is there
    // because its item pointer is not const.
    const Vector<float> taps{100, const_cast<float*>(old.data())};
    filters.setTimeCorrFIR(48000, &taps);
    const auto errors = runJob<TimeCorrFilterDesignJob>(0u, document); // no positions at all
    ASSERT_EQ(errors.count(0), 1u);
    EXPECT_FALSE(filters.serverInputData.isValid);
    EXPECT_EQ(filters.serverInputData.filterLengthMs, 12.0f);
    EXPECT_EQ(filters.forRate(48000).timeCorrFIR.size, 0); // cleared before the design
}

/** A broadband response: a band-limited impulse at t0 (fractional) and echoes, the last one stronger
    than the direct sound so that the response has zeros outside the unit circle, over the damped
    two-tone tail. Shifting t0 shifts every part alike, the top octave included. */
std::vector<float> reflectedResponse(int length, double t0)
{
    auto x = dampedResponse(length, t0, 0.3);
    // Pairs of delay in samples and gain. The first is the direct sound; the last, at 1.3, exceeds
    // it, which is what gives the excess-phase search zeros to find.
    const std::pair<double, double> echoes[] = {{0.0, 1.0}, {23.4, -0.6}, {61.7, 0.45}, {140.2, 1.3}};
    constexpr int halfWidth = 48;
    for (const auto& [delay, gain] : echoes)
    {
        const double at = t0 + delay;
        // The cast drops the fraction, so the loop goes one sample further on the right and the
        // test on t trims both ends. For a centre of 600.5 it visits 552 to 649 and keeps 553 to
        // 648, symmetric about the centre.
        for (int n = static_cast<int>(at) - halfWidth; n <= static_cast<int>(at) + halfWidth + 1; ++n)
        {
            const double t = n - at;
            if (n < 0 || n >= length || std::abs(t) >= halfWidth)
                continue;
            // A raised cosine, 1 at the centre and 0 at 48 samples to either side, so cutting the
            // sinc off there leaves no step.
            const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * t / halfWidth);
            // The sinc is band-limited to 0.9 of half the sample rate, 21.6 kHz here. At t = 0 the
            // quotient would be 0 / 0, so its limit, 0.9, is used.
            const double sinc =
                t == 0.0 ? 0.9 : std::sin(0.9 * std::numbers::pi * t) / (std::numbers::pi * t);
            x[n] += static_cast<float>(gain * window * sinc);
        }
    }
    return x;
}

// Positions whose onsets were cut a few samples apart (3 samples, half a sample) design what two
// identical positions design: the excess-phase search and the quick validation read the positions
// aligned as the channel data aligns them, not as stored.
TEST_F(DesignJobs, PositionsApartInTimeDesignLikeIdenticalOnes)
{
    struct Outcome
    {
        std::vector<cplxZeroPolarForm> zeros;
        bool reverseSign = false;
        std::vector<float> averageCorrected;
    };
    constexpr int length = 12000;
    constexpr int bins = 24001;
    constexpr double onset = 600.0;
    auto design = [&](double shift)
    {
        // The fixture's SetUp ran for the first document only, so the rate and channel count are
        // set again for the new one. Starting from a new document keeps one design's filters and
        // averages out of the next.
        document = new ovrin::OvrinDocument();
        SetUp();
        // A device whose FIIR takes 2000 taps at the rate: a time-correction filter of 37 ms.
        juce::StringPairArray layout;
        // By the length rule tested above, 2000 / 48 - 4.5 = 37.17 ms. This fixture leaves the
        // follow-up hook alone, so the real time-correction design runs after the channel data.
        layout.set("NbrOfFIRTaps", "2000");
        document->topology["FIIR"] = {{48000, layout}};
        storePositions({reflectedResponse(length, onset), reflectedResponse(length, onset + shift)});
        // The channel data queues the time-correction design in its group.
        auto errors = runJob<CreateChannelDataJob>(0u, document);
        EXPECT_TRUE(errors.empty()) << formatJobErrors(errors);
        Outcome outcome;
        const auto& input = document->getChannelFilters(0).serverInputData;
        EXPECT_TRUE(input.isValid);
        outcome.zeros = input.excessPhaseZeros;
        outcome.reverseSign = input.reverseSign;

        // The record helper leaves the spectrum unset, so each position gets a flat one here, with
        // the bin count that the channel data uses at 48 kHz.
        const std::vector<float> flat(bins, 0.0f);
        for (const auto id : document->getMeasurementIds())
            assignVector(document->getMeasurement(id)->channels.at(0)->spectrum, flat.data(), bins);
        // A short mixed-phase filter with some slope, so that the corrected responses differ from the
        // measured ones.
        const float taps[] = {0.6f, 0.3f, -0.1f, 0.05f};
        FIIR_FILTER_tag* filter = fiirCreate();
        EXPECT_TRUE(fiirSetFIR(filter, taps, 4));
        document->getChannelFilters(0).setMixedPhaseFIIR(static_cast<std::uint32_t>(fs), filter);
        errors = runJob<QuickValidJob>(0u, document);
        EXPECT_TRUE(errors.empty()) << formatJobErrors(errors);
        const auto& average = document->getChannelData(0)->avgQVImpResp;
        // Copied out of the document because the next call replaces the document, and the averaged
        // response with it.
        outcome.averageCorrected.assign(average.items, average.items + average.size);
        return outcome;
    };

    // Tolerance: a whole-sample shift is undone exactly (the alignment moves the four-times upsampled
    // response by whole upsampled samples); half a sample passes the upsampling filter twice, whose
    // ripple leaves the aligned copy about -70 dB off the reference: the zeros move by less than
    // 2e-3 in radius and normalised angle and the corrected average by less than -50 dB. Positions
    // averaged as stored cancel the top octaves and miss both by far.
    const Outcome reference = design(0.0);
    // Without this check two empty lists of zeros would compare as equal and the test would prove
    // nothing.
    ASSERT_GT(reference.zeros.size(), 10u);
    for (const double shift : {3.0, 0.5})
    {
        SCOPED_TRACE("shift " + std::to_string(shift));
        const Outcome shifted = design(shift);
        EXPECT_EQ(shifted.reverseSign, reference.reverseSign);
        ASSERT_EQ(shifted.zeros.size(), reference.zeros.size());
        // Zeros are compared index by index, so the design must also return them in the same order
        // for both inputs.
        for (size_t i = 0; i < reference.zeros.size(); ++i)
        {
            EXPECT_NEAR(shifted.zeros[i].radius, reference.zeros[i].radius, 2e-3) << i;
            EXPECT_NEAR(shifted.zeros[i].normAngle, reference.zeros[i].normAngle, 2e-3) << i;
        }
        ASSERT_EQ(shifted.averageCorrected.size(), reference.averageCorrected.size());
        double error = 0.0, energy = 0.0;
        for (size_t i = 0; i < reference.averageCorrected.size(); ++i)
        {
            error += std::pow(shifted.averageCorrected[i] - reference.averageCorrected[i], 2);
            energy += std::pow(reference.averageCorrected[i], 2);
        }
        // A ratio of energies, so 1e-5 corresponds to the -50 dB named above.
        EXPECT_LT(error / energy, 1e-5);
    }
}

// Starts from a channel that already has a complete earlier design at two rates. Tests of failures
// can then tell filters that were cleared from filters that never existed, and tests of success
// can tell a leftover from a new result.
class MagnitudeDesign : public DesignJobs
{
protected:
    void SetUp() override
    {
        DesignJobs::SetUp();
        document->filterSampleRates = std::vector<std::uint32_t>{48000, 96000};
        juce::StringPairArray layout;
        layout.set("NbrOfFIRTaps", "1000");
        layout.set("NbrOfIIRSections", "30");
        document->topology["FIIR"] = {{48000, layout}, {96000, layout}};
        storePositions({dampedResponse(24000, 500.0), dampedResponse(24000, 520.0, 0.8)});
        document->setChannelTarget(0, flatTarget(40.0f, 16000.0f));
        document->setChannelData(new ovrin::ChannelData(), 0);
        // A previous design, with its FIIR filters, that a failure must clear.
        const std::vector<float> old(100, 0.25f);
        const Vector<float> taps{100, const_cast<float*>(old.data())};
        auto& filters = document->getChannelFilters(0);
        // Both rates are filled in the same way. Each FIIR slot gets a filter of its own from
        // oldFiir, so that no filter object is stored in two places.
        for (const std::uint32_t rate : {48000u, 96000u})
        {
            filters.setMinPhaseFIR(rate, &taps);
            // This setter takes a bare buffer and a length rather than a Vector. The buffer comes
            // from the toolbox allocator and the test does not release it after handing it over;
            // the impulse response below is treated alike.
            float* mixed = static_cast<float*>(otb_alloc(100 * sizeof(float)));
            std::fill(mixed, mixed + 100, 0.25f);
            filters.setMixedPhaseFIR(rate, mixed, 100);
            filters.setMinPhaseFIIR(rate, oldFiir(old));
            filters.setMixedPhaseFIIR(rate, oldFiir(old));
            auto* impulse = static_cast<float*>(otb_alloc(100 * sizeof(float)));
            std::copy(old.begin(), old.end(), impulse);
            filters.setMixedPhaseFIIRResponse(rate, nullptr, 0, impulse, 100);
        }
    }

    static FIIR_FILTER_tag* oldFiir(const std::vector<float>& taps)
    {
        FIIR_FILTER_tag* filter = fiirCreate();
        EXPECT_TRUE(fiirSetFIR(filter, taps.data(), static_cast<unsigned>(taps.size())));
        return filter;
    }

    // Checks the five magnitude-design results at both rates. The time-correction FIR is left out
    // because it is an input to this design, which the tests store themselves.
    void expectNothingDesigned()
    {
        for (const std::uint32_t rate : {48000u, 96000u})
        {
            const auto& r = document->getChannelFilters(0).forRate(rate);
            EXPECT_EQ(r.minPhaseFIR.size, 0) << rate;
            EXPECT_EQ(r.mixedPhaseFIR.size, 0) << rate;
            EXPECT_EQ(r.minPhaseFIIR, nullptr) << rate;
            EXPECT_EQ(r.mixedPhaseFIIR, nullptr) << rate;
            EXPECT_EQ(r.mixedPhaseFIIRImpResponse.size, 0) << rate;
        }
    }
};

TEST_F(MagnitudeDesign, MissingTargetClearsEveryRate)
{
    document->chtargets.clear();
    const auto errors = runJob<MagnCorrFilterDesignJob>(0u, document);
    ASSERT_EQ(errors.size(), 1u) << formatJobErrors(errors);
    EXPECT_EQ(errors.at(0), DESIGNMINPHASEFILTERS_INVALID_INPUT);
    expectNothingDesigned();
}

TEST_F(MagnitudeDesign, RateOutsideTheFourClearsEveryRate)
{
    // 32 kHz is not a supported playback rate. The filter rates stay valid, yet they must be
    // cleared too: the failure concerns the whole design and not one rate.
    document->srPlay = 32000u;
    const auto errors = runJob<MagnCorrFilterDesignJob>(0u, document);
    ASSERT_EQ(errors.size(), 1u) << formatJobErrors(errors);
    EXPECT_NE(errors.at(0), OK);
    expectNothingDesigned();
}

TEST_F(MagnitudeDesign, FailureAtTheSecondRateStoresAndQueuesNothing)
{
    // A time-correction FIR of one tap at 96 kHz: the convolution refuses it after 48 kHz was designed.
    std::vector<float> good(1776, 0.0f);
    // A single one at the end makes a pure delay of 1775 samples, 37 ms long at 48 kHz, so the
    // first rate has a usable time-correction filter and the design gets as far as the second.
    good.back() = 1.0f;
    const Vector<float> goodTaps{static_cast<int32_t>(good.size()), good.data()};
    document->getChannelFilters(0).setTimeCorrFIR(48000, &goodTaps);
    float single = 1.0f;
    const Vector<float> badTaps{1, &single};
    document->getChannelFilters(0).setTimeCorrFIR(96000, &badTaps);
    const auto errors = runJob<MagnCorrFilterDesignJob>(0u, document);
    ASSERT_EQ(errors.size(), 1u) << formatJobErrors(errors);
    // Codes 51 to 54 are all accepted; the test does not fix which of them the refused convolution
    // reports.
    EXPECT_GE(errors.at(0), 51);
    EXPECT_LE(errors.at(0), 54);
    // Covers 48 kHz as well, whose design had succeeded. A channel must not end up with new
    // filters at one rate and none at the other.
    expectNothingDesigned();
}

TEST_F(MagnitudeDesign, RatesWithoutTimeCorrectionGetOnlyMinimumPhaseFilters)
{
    const auto errors = runJob<MagnCorrFilterDesignJob>(0u, document);
    ASSERT_TRUE(errors.empty()) << formatJobErrors(errors);
    for (const std::uint32_t rate : {48000u, 96000u})
    {
        const auto& r = document->getChannelFilters(0).forRate(rate);
        // Half a second of taps at either rate: 24000 at 48 kHz and 48000 at 96 kHz.
        EXPECT_EQ(r.minPhaseFIR.size, static_cast<int>(rate / 2)) << rate;
        EXPECT_EQ(r.mixedPhaseFIR.size, 0) << rate;
        EXPECT_NE(r.minPhaseFIIR, nullptr) << rate;
        // The earlier design's mixed-phase FIIR went with its FIR: no conversion replaces it.
        EXPECT_EQ(r.mixedPhaseFIIR, nullptr) << rate;
        EXPECT_EQ(r.mixedPhaseFIIRImpResponse.size, 0) << rate;
    }
    // No mixed-phase filter, so no quick validation either.
    EXPECT_EQ(document->getMeasurement(0)->channels.at(0)->qvimpresp.size, 0);
}

TEST_F(MagnitudeDesign, OverridesDelayAndScaleTheFirAlike)
{
    std::vector<float> fir(1000);
    // A ramp without zeros or repeated values, so a shift wrong by one sample shows at once, both
    // in the leading zeros and in the scaled part.
    for (size_t i = 0; i < fir.size(); ++i)
        fir[i] = 1.0f + static_cast<float>(i);
    const Vector<float> taps{1000, fir.data()};
    document->getChannelFilters(0).setMinPhaseFIR(48000, &taps);
    auto data = document->getChannelData(0);
    document->gainDelayInFilter = true;

    struct Case
    {
        float gainDb, delayMs;
        int shift;
        float scale;
    };
    // 2.5 ms at 48 kHz are 120 samples and -6 dB is a factor of 10^(-6/20) = 0.501187. The length
    // stays 1000, so the last 120 taps fall off the end: output 999 is 0.501187 * fir[879] =
    // 441.04. The other cases separate gain from delay, and zero for both must change nothing.
    for (const auto& c : {Case{-6.0f, 2.5f, 120, 0.501187f}, Case{3.0f, 0.0f, 0, 1.412538f},
                          Case{3.0f, 1.0f, 48, 1.412538f}, Case{0.0f, 0.0f, 0, 1.0f}})
    {
        data->gainOverride_dB = c.gainDb;
        data->delayOverride_ms = c.delayMs;
        const auto out =
            FIRtoFIIRJobBase::firWithOverrides(*document, 0, 48000, FiirConversionKind::minPhase);
        ASSERT_EQ(out.size(), fir.size());
        for (int i = 0; i < c.shift; ++i)
            ASSERT_EQ(out[i], 0.0f) << c.gainDb << " " << i;
        for (int i = c.shift; i < 1000; ++i)
            ASSERT_NEAR(out[i], c.scale * fir[i - c.shift], 1e-5f * fir[i - c.shift]) << c.gainDb << " " << i;
    }
    // With the flag off, the stored taps come back bit for bit although a -6 dB override is set.
    // The flag, not the override's value, decides whether it is applied.
    document->gainDelayInFilter = false;
    data->gainOverride_dB = -6.0f;
    EXPECT_EQ(FIRtoFIIRJobBase::firWithOverrides(*document, 0, 48000, FiirConversionKind::minPhase), fir);
}

TEST_F(MagnitudeDesign, NoFiirTopologyNeedsNoConversion)
{
    // Nor does the earlier design's FIIR filter stay to be sent for the FIR now stored.
    document->topology.clear();
    // Each job answers for its own kind of filter, so both have to run before the three results
    // below can be empty. A missing topology counts as success, not as an error.
    for (const bool mixed : {false, true})
    {
        const auto errors = mixed ? runJob<FIRtoFIIRMixedPhaseJob>(0u, document, 48000u)
                                  : runJob<FIRtoFIIRMinPhaseJob>(0u, document, 48000u);
        EXPECT_TRUE(errors.empty()) << formatJobErrors(errors);
    }
    const auto& r = document->getChannelFilters(0).forRate(48000);
    EXPECT_EQ(r.minPhaseFIIR, nullptr);
    EXPECT_EQ(r.mixedPhaseFIIR, nullptr);
    EXPECT_EQ(r.mixedPhaseFIIRImpResponse.size, 0);
}

TEST_F(MagnitudeDesign, QuickValidationWithoutTheFilterFails)
{
    // Removes the filter at the playback rate alone. The one at 96 kHz is still stored and must
    // not be used in its place.
    document->getChannelFilters(0).setMixedPhaseFIIR(48000, nullptr);
    const auto errors = runJob<QuickValidJob>(0u, document);
    ASSERT_EQ(errors.count(0), 1u);
    EXPECT_EQ(errors.at(0), CREATEFIIRIMPULSERESPONSE_INVALID_INPUT);
}

TEST(DelayCalibration, TotalsAndOnsetsOfTheWorkedExamples)
{
    // The channel with the largest total sets the pace and gets zero; the others wait for it: (125
    // - 110) / 48 = 0.3125 ms.
    const auto corrections = delayCorrectionsMs({{0, 110}, {1, 125}}, 48000);
    EXPECT_FLOAT_EQ(corrections.at(0), 0.3125f);
    EXPECT_FLOAT_EQ(corrections.at(1), 0.0f);

    // A linear rise of D samples from index 100 to the peak: fast rises take the peak, slow ones the
    // start, in between the point (D - A) / (B - A) of the way from the peak to the start.
    for (const auto& [rise, expected] : std::vector<std::pair<int, int>>{{9, 109}, {18, 100}, {14, 106}})
    {
        std::vector<float> x(400, 0.0f);
        for (int i = 0; i <= rise; ++i)
            x[100 + i] = static_cast<float>(i) / rise;
        // The decay of 10 % per sample keeps the peak at index 100 + rise the single maximum.
        for (int i = 101 + rise; i < 400; ++i)
            x[i] = x[i - 1] * 0.9f;
        EXPECT_EQ(fullRangeOnset(x.data(), 400, 48000), expected) << "rise " << rise;
    }
}

// A subwoofer whose sound builds up slowly (a room mode, its low-pass and correction) passes 3 % of
// its peak later than the point that lines its band up with the full-range channel's: it is timed
// where the two sum coherently, so that each reaches the listener with the other's bass in step.
TEST(DelayCalibration, TimesTheSubwooferToSumWithTheFullRangeChannels)
{
    // A lead of 48 samples is 1 ms, well inside the 600-sample period of the 80 Hz tone, so the
    // alignment sought is unambiguous.
    constexpr int fs = 48000, length = 24000, start = 100, lead = 48;
    // The band both play: an 80 Hz tone that builds up and decays.
    const auto tone = [](int n)
    {
        const double t = n / double(fs);
        return n < 0 ? 0.0f
                     : float(std::sin(2.0 * std::numbers::pi * 80.0 * t) * (1.0 - std::exp(-t / 0.008)) *
                             std::exp(-t / 0.05));
    };
    std::vector<float> full(length), sub(length);
    for (int n = 0; n < length; ++n)
    {
        full[n] = tone(n - start);
        sub[n] = tone(n - start - lead);
    }
    // The tone is zero at its first sample and stays below 1 afterwards, so this spike is the
    // channel's peak and its onset falls exactly on start.
    full[start] += 3.0f; // the full-range channel's direct sound: its onset
    std::map<unsigned, CalibrationChannel> channels;
    for (const auto& [c, response, isSubwoofer] :
         {std::tuple{0u, &full, false}, std::tuple{1u, &sub, true}, std::tuple{2u, &full, false}})
    {
        // The channel only points to its samples, so the vectors must outlive the calibration
        // call. No target is set, which makes the crossover the default of 80 Hz, the tone's own
        // frequency.
        CalibrationChannel channel;
        channel.response = response->data();
        channel.responseLength = length;
        channel.gain = 1.0f;
        channel.delay = 0;
        channel.isSubwoofer = isSubwoofer;
        channels[c] = channel;
    }
    std::map<unsigned, float> delayCal;
    std::map<unsigned, int> onsets, totals;
    ASSERT_EQ(delayCalibration(channels, fs, delayCal, onsets, totals), OK);
    EXPECT_EQ(onsets.at(0), start);
    EXPECT_EQ(onsets.at(1), start + lead);
    // The full-range channels wait for the subwoofer's later tone, which then plays with theirs.
    EXPECT_NEAR((delayCal.at(0) - delayCal.at(1)) * fs / 1000.0f, float(lead), 0.01f);
    // The channel's own delay is 0, so its total equals its onset, 148. Being the largest total,
    // it is the one the others wait for.
    EXPECT_EQ(totals.at(1), start + lead);
}

// The subwoofer's timing by correlation in the crossover band, against the rule's onset: it moves
// only on clear evidence, to the main lobe, and stays within 0 to fs - 1. A full-range channel and a
// subwoofer that meet through fourth-order Linkwitz-Riley slopes sum in phase when the subwoofer is
// timed at its impulse (the truth below).
TEST(DelayCalibration, SubwooferTimingMovesOnlyOnClearEvidence)
{
    constexpr int fs = 48000, start = 1000;
    // An impulse at `at` (which may lie before the first sample) through `order` / 2 sections of
    // q 0.7071 at cornerHz.
    const auto filteredImpulse = [](int length, int at, float cornerHz, bool lowPass, int order)
    {
        // An impulse before the first sample needs extra room in front. For at = -30 the buffer
        // grows by 30, the impulse sits at index 0, and the 30 samples are cut off after
        // filtering, which leaves just the ringing that reaches into the response.
        const int before = std::max(0, -at);
        std::vector<float> x(static_cast<std::size_t>(length + before), 0.0f);
        x[static_cast<std::size_t>(at + before)] = 1.0f;
        // Each second-order section contributes two orders, so order 4 runs two of them, the
        // Linkwitz-Riley slope, and order 8 runs four. A new section per pass starts with clear
        // filter state.
        for (int s = 0; s < order / 2; ++s)
        {
            const float w0 = 2.0f * std::numbers::pi_v<float> * cornerHz / fs;
            auto section =
                lowPass ? BiquadSection::lowPass(w0, 0.7071f) : BiquadSection::highPass(w0, 0.7071f);
            section.processForward(x.data(), static_cast<int>(x.size()));
        }
        return std::vector<float>(x.begin() + before, x.end());
    };
    struct Case
    {
        const char* name;
        float crossoverHz;
        float fullRangeCornerHz; // the full-range channel's high-pass
        int fullRangeOrder;
        int length;
        int truth;     // where the subwoofer's impulse lies
        int ruleOnset; // what the rule found
        int expected;  // -1: the rule's onset
        int tolerance;
    };
    // At 120 Hz one period is 400 samples: the side-lobe case puts the rule's onset at 1700,
    // exactly one period after the truth at 1300, and the search must go back to the main lobe.
    // Without overlap, 80 Hz against a steep 400 Hz high-pass, the rule's 1450 must survive
    // unchanged. The last two cases place the truth at -30 and 48020, outside the allowed range,
    // and expect its ends, 0 and 47999.
    const Case cases[] = {
        {"rule already right", 120.0f, 120.0f, 4, 24000, start + 300, start + 301, start + 300, 1},
        {"no overlap below 200 Hz", 80.0f, 400.0f, 8, 24000, start + 300, start + 450, -1, 0},
        {"side lobe one period away inside the window", 120.0f, 120.0f, 4, 24000, start + 300, start + 700,
         start + 300, 1},
        {"clamped at 0", 120.0f, 120.0f, 4, 24000, -30, 200, 0, 0},
        {"clamped at fs - 1", 120.0f, 120.0f, 4, fs + 2000, fs + 20, fs - 300, fs - 1, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto full = filteredImpulse(c.length, start, c.fullRangeCornerHz, false, c.fullRangeOrder);
        const auto sub = filteredImpulse(c.length, c.truth, c.crossoverHz, true, 4);
        std::map<unsigned, CalibrationChannel> channels;
        for (const auto& [number, response, isSubwoofer] :
             {std::tuple{0u, &full, false}, std::tuple{1u, &sub, true}})
        {
            CalibrationChannel channel;
            channel.response = response->data();
            channel.responseLength = c.length;
            channel.isSubwoofer = isSubwoofer;
            channels[number] = channel;
        }
        const std::map<unsigned, int> onsets{{0u, start}, {1u, c.ruleOnset}};
        const int onset = coherentSubwooferOnset(sub, c.ruleOnset, channels, onsets, fs, c.crossoverHz);
        // The value -1 stands for keeping the rule's onset, which then has to match exactly
        // because that case has tolerance 0.
        EXPECT_NEAR(onset, c.expected < 0 ? c.ruleOnset : c.expected, c.tolerance);
        EXPECT_GE(onset, 0);
        EXPECT_LT(onset, fs);
    }
}

TEST(DelayCalibration, SubwooferCrossoverFollowsItsTarget)
{
    CalibrationChannel sub;
    EXPECT_EQ(subwooferCrossoverHz(sub), 80.0f) << "no target";
    // The checks build on one another: the low-pass corner of 90 Hz wins although the upper limit
    // of 150 Hz is still set, and the cap then applies to that same corner.
    sub.target = targetParamS{};
    sub.target->highLimitHz = 150.0f;
    EXPECT_EQ(subwooferCrossoverHz(sub), 150.0f) << "its upper limit";
    sub.target->LPSlopeOn = true;
    sub.target->f_LP = 90.0f;
    EXPECT_EQ(subwooferCrossoverHz(sub), 90.0f) << "its low-pass";
    sub.target->f_LP = 1000.0f;
    EXPECT_EQ(subwooferCrossoverHz(sub), 250.0f) << "at most 250 Hz";
}

TEST(GainCalibration, LevelsChannelsAboveTheirTargetsWithNoneRaised)
{
    // Flat responses 2, 5 and -1 dB above a flat target: -3, -6 and 0 dB. All above: nothing raised.
    for (const auto& [levels, expected] : std::vector<std::pair<std::vector<float>, std::vector<float>>>{
             {{2, 5, -1}, {-3, -6, 0}}, {{2, 5, 60}, {-2, -5, -40}}})
    {
        std::vector<std::vector<float>> responses;
        std::map<unsigned, CalibrationChannel> channels;
        auto target = flatTarget(100.0f, 5000.0f);
        target.tgtBreakPoints = {{120.0f, 0.0f}, {4500.0f, 0.0f}};
        for (size_t c = 0; c < levels.size(); ++c)
        {
            // A lone first sample has a flat spectrum, so its height alone sets the level:
            // 10^(5/20) = 1.778 is 5 dB.
            responses.emplace_back(4096, 0.0f);
            responses.back()[0] = std::pow(10.0f, levels[c] / 20.0f);
        }
        // Kept apart from the loop above because the channels hold pointers into the responses;
        // these are taken once the list has stopped growing.
        for (size_t c = 0; c < levels.size(); ++c)
            channels[static_cast<unsigned>(c)] = {target, responses[c].data(), 4096, 1.0f, 0, false};
        std::map<unsigned, float> gainCal;
        ASSERT_EQ(gainCalibration(channels, 48000, gainCal), OK);
        for (size_t c = 0; c < levels.size(); ++c)
            EXPECT_NEAR(gainCal.at(static_cast<unsigned>(c)), std::max(expected[c], -40.0f), 0.05) << c;
    }
}

TEST_F(DesignJobs, CalibrationErrorsLeaveEveryCorrectionAtZero)
{
    struct Case
    {
        const char* name;
        std::function<void(ovrin::OvrinDocument&)> change;
        ERR_CODE expected;
    };
    const Case cases[] = {
        {"no position 0", [](ovrin::OvrinDocument& d) { d.removeMeasurement(0); },
         GAINCALIBRATION_INVALID_INPUT},
        {"missing target", [](ovrin::OvrinDocument& d) { d.chtargets.erase(1); },
         GAINCALIBRATION_INVALID_INPUT},
        {"rate outside the four", [](ovrin::OvrinDocument& d) { d.srPlay = 32000u; },
         GAINCALIBRATION_INVALID_INPUT},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Puts the -5 dB and 2 ms corrections back for each case, so the zeros expected below have
        // to come from this run.
        storeCalibrationInput();
        c.change(*document);
        const auto errors = runJob<DelayAndGainCalibrationJob>(document);
        // These errors are filed under the whole job and not under a channel, even when it is
        // channel 1 alone that lacks its target.
        ASSERT_EQ(errors.count(wholeJobChannel), 1u);
        EXPECT_EQ(errors.at(wholeJobChannel), c.expected);
        for (const std::uint32_t channel : {0u, 1u})
        {
            EXPECT_EQ(document->getChannelData(channel)->gainCorrection_dB, 0.0f);
            EXPECT_EQ(document->getChannelData(channel)->delayCorrection_ms, 0.0f);
        }
    }
}

// A silent channel has no level: the calibration names it with 147 and stores zeros, never a NaN.
TEST_F(DesignJobs, SilentChannelIsThatChannelsCalibrationError)
{
    storeCalibrationInput();
    // Only the quick-validation response at position 0 is silenced; the measured response keeps
    // its sound. The error therefore shows that the calibration takes its levels from the former.
    auto& silent = document->getMeasurement(0)->channels.at(1)->qvimpresp;
    std::fill(silent.items, silent.items + silent.size, 0.0f);
    const auto errors = runJob<DelayAndGainCalibrationJob>(document);
    EXPECT_EQ(errors, (DspJobErrors{{1u, GAINCALIBRATION_INVALID_INPUT}}));
    // Channel 0 is good but loses its corrections as well: they are relative to the other channels
    // and mean nothing when one of those is missing.
    for (const std::uint32_t channel : {0u, 1u})
    {
        EXPECT_EQ(document->getChannelData(channel)->gainCorrection_dB, 0.0f) << channel;
        EXPECT_EQ(document->getChannelData(channel)->delayCorrection_ms, 0.0f) << channel;
    }

    // The kernel alone: the failing channel is named and nothing is handed back.
    std::vector<float> heard(4096, 0.0f), quiet(4096, 0.0f);
    heard[0] = 1.0f;
    std::map<unsigned, CalibrationChannel> channels;
    channels[0] = {flatTarget(100.0f, 5000.0f), heard.data(), 4096, 1.0f, 0, false};
    // Numbered 3 on purpose, so the reported failure must be the map's key and not the channel's
    // position in the list, which would be 1.
    channels[3] = {flatTarget(100.0f, 5000.0f), quiet.data(), 4096, 1.0f, 0, false};
    // Holds a value beforehand, so that finding it empty afterwards proves the call discards old
    // gains on failure.
    std::map<unsigned, float> gainCal{{0u, -1.0f}};
    std::optional<unsigned> failed;
    EXPECT_EQ(gainCalibration(channels, 48000, gainCal, &failed), GAINCALIBRATION_INVALID_INPUT);
    EXPECT_EQ(failed, std::optional<unsigned>(3u));
    EXPECT_TRUE(gainCal.empty());
}

TEST_F(DesignJobs, SingleChannelCalibrationStoresZero)
{
    // The stored position still holds two channels; this count is what makes it a one-channel
    // project. No target or quick-validation response is stored either, so the job must succeed
    // without needing them, and still replace the old -5 dB.
    document->channels = 1u;
    storePositions({dampedResponse(24000, 500.0)});
    auto* data = new ovrin::ChannelData();
    data->gainCorrection_dB = -5.0f;
    document->setChannelData(data, 0);
    const auto errors = runJob<DelayAndGainCalibrationJob>(document);
    EXPECT_TRUE(errors.empty()) << formatJobErrors(errors);
    EXPECT_EQ(document->getChannelData(0)->gainCorrection_dB, 0.0f);
}

TEST_F(DesignJobs, AutoTargetOfAChannelWithoutDataFails)
{
    // One group holding channel 0, for which no channel data exists. The job must fail as a whole
    // and must not leave a target behind that later stages would take for a real one.
    designchain::setChannelGroups({{0, {0}}});
    const auto errors = runJob<AutoTargetJob>(document);
    ASSERT_EQ(errors.count(wholeJobChannel), 1u);
    EXPECT_NE(errors.at(wholeJobChannel), OK);
    targetParamS target;
    EXPECT_FALSE(document->getChannelTarget(0, target));
}
} // namespace
