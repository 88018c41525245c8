// The time-distance correction and deconvolution jobs run in their group on the job pool: what the
// group reports, what the measurement holds afterwards, and which project the jobs read.

#include "dsp/jobs/tests/JobTestSupport.h"
#include "dsp/jobs/tests/processing/SimulatedMeasurement.h"

#include "dsp/toolbox/ArrayHelpers.h"
#include "dsp/toolbox/ErrorCodes.h"
#include "model/OvrinFileManager.h"
#include "utils/folders/AppFolders.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace processingtest;
using ovrintoolbox::ERR_CODE;

namespace
{
// The fixed seed gives each run the same room. The 5.1 layout yields six channels, the count the
// tests below expect.
simroom::RoomSettings processingRoom()
{
    simroom::RoomSettings settings;
    settings.seed = 5;
    settings.layout = simroom::SpeakerLayout::Surround51;
    settings.numListeningPositions = 1;
    settings.microphone.inputGainDb = 6.0;
    return settings;
}

/** The room shared by the tests of this file (its responses are computed once). */
const simroom::SimulatedRoom& sharedRoom()
{
    static const simroom::SimulatedRoom room(processingRoom());
    return room;
}

/** A fresh recording of the shared room (rendered once, copied per test). */
SimulatedMeasurement freshMeasurement()
{
    // Tests change the samples, the count or the stimulus, so each one gets its own measurement
    // and capture and leaves the static original as it was recorded.
    static const SimulatedMeasurement original = recordMeasurement(sharedRoom(), SweepPlan{});
    SimulatedMeasurement copy;
    copy.measurement = new ovrin::MultiChannelMeasurement(original.measurement->nbrOfChannels, false);
    copy.measurement->Stimulus = original.measurement->Stimulus;
    // The vector has to exist before assignVector, which is handed the dereferenced pointer.
    copy.measurement->sweep.reset(new ovrintoolbox::Vector<float>());
    ovrintoolbox::assignVector(*copy.measurement->sweep, original.measurement->sweep.get());
    copy.recording = toCapture(std::vector<float>(original.recording->samples,
                                                  original.recording->samples + original.recording->count));
    // The measurement refers to the same capture that runGroup hands to the job, not to the one of
    // the static original.
    copy.measurement->capture = copy.recording;
    return copy;
}

// A project that describes the shared room: both rates are equal, channel c is mapped straight to
// c, and names and subwoofer flags come from the simulated loudspeakers.
ovrin::OvrinDocument::Ptr projectFor(int rate)
{
    ovrin::OvrinDocument::Ptr document = new ovrin::OvrinDocument();
    document->srPlay = static_cast<uint32_t>(rate);
    document->srCapture = static_cast<uint32_t>(rate);
    for (int c = 0; c < sharedRoom().getNumChannels(); ++c)
    {
        const auto& channel = sharedRoom().getLoudspeaker(c).channel;
        document->setChannelMapping(static_cast<uint32_t>(c), static_cast<uint32_t>(c), channel.name);
        document->setSubwoofer(static_cast<uint32_t>(c), channel.isSubwoofer);
        EXPECT_EQ(document->isSubwoofer(static_cast<uint32_t>(c)), channel.isSubwoofer);
    }
    return document;
}

class MeasurementJobs : public jobtest::JobFixture
{
protected:
    /** Runs the processing group as the measurement run starts it; the group's errors. */
    DspJobErrors runGroup(const ovrin::OvrinDocument::Ptr& document, const SimulatedMeasurement& m)
    {
        auto* manager = DspJobManager::getInstance();
        const auto id = manager->createTask("TimeDistCorrJob");
        bool done = false;
        DspJobErrors errors;
        // The callback is in place before the job is added. It writes to locals of this function,
        // so the wait below has to see done before errors is returned. The last argument is the
        // channel count plus one, 7 for this room: the correction job added here and one more per
        // channel.
        manager->startGroup(
            id, nullptr,
            [&](std::uint32_t, void*, const DspJobErrors& e)
            {
                done = true;
                // Copied, because e is a reference handed in for the callback.
                errors = e;
            },
            static_cast<int>(m.measurement->nbrOfChannels) + 1);
        manager->addJob(new TimeDistCorrJob(id, document, m.measurement, m.recording), true);
        EXPECT_TRUE(testsupport::runMessageLoopUntil([&] { return done; }, 120000));
        return errors;
    }
};

TEST_F(MeasurementJobs, StoreOneRecordPerChannel)
{
    auto m = freshMeasurement();
    const auto errors = runGroup(projectFor(48000), m);
    EXPECT_TRUE(errors.empty()) << formatJobErrors(errors);
    // Asserted before the loop, which would pass without checking anything on an empty map.
    ASSERT_EQ(m.measurement->channels.size(), 6u);
    for (const auto& [channel, record] : m.measurement->channels)
    {
        EXPECT_EQ(record->error, 0) << channel;
        // Half a second at 48 kHz.
        EXPECT_EQ(record->impresp.size, 24000) << channel;
        // The transform spans at least 48000 samples, twice the stored response. A real signal's
        // spectrum of size N has N / 2 + 1 bins, with 0 Hz and Nyquist both included.
        EXPECT_EQ(record->spectrum.size, ovrintoolbox::nextFftSize(48000) / 2 + 1) << channel;
        EXPECT_EQ(record->sr, 48000u);
    }
}

/** Damages the recording of a 5.1 measurement (2.5 s periods at 48 kHz, one sweep per channel). */
struct ErrorCase
{
    // Becomes the suffix of the test's name, so it must be unique and made of characters that
    // gtest accepts there.
    const char* name;
    // Works in place on the test's own copy, either on the samples or on the count.
    std::function<void(ovrin::CaptureData&)> damage;
    ERR_CODE expected;
};

// Takes WithParamInterface rather than TestWithParam, since MeasurementJobs already brings the
// gtest fixture base.
class MeasurementErrors : public MeasurementJobs, public ::testing::WithParamInterface<ErrorCase>
{
};

TEST_P(MeasurementErrors, ReportTheCodeAndStoreNothing)
{
    auto m = freshMeasurement();
    GetParam().damage(*m.recording);
    // Taken after the damage, so the comparison at the end shows whether the group itself altered
    // the recording.
    const std::vector<float> damaged(m.recording->samples, m.recording->samples + m.recording->count);

    const auto errors = runGroup(projectFor(48000), m);
    // A fault in the recording stops the stage as a whole: one entry under wholeJobChannel instead
    // of one per channel, and its text is the bare code name without a "Ch" prefix.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.begin()->first, wholeJobChannel);
    EXPECT_EQ(errors.begin()->second, GetParam().expected);
    EXPECT_EQ(formatJobErrors(errors), juce::String(ovrintoolbox::errCodeName(GetParam().expected)));
    EXPECT_TRUE(m.measurement->channels.empty());
    ASSERT_EQ(m.recording->count, static_cast<int>(damaged.size()));
    // Compares bytes because NaN is unequal to itself: with == the NaN case would fail at sample
    // 360017 even on an untouched recording.
    EXPECT_TRUE(std::equal(damaged.begin(), damaged.end(), m.recording->samples,
                           [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }));
}

constexpr int period = 120000; // 2.5 s at 48 kHz

// NaN damages a single sample, 3 * 120000 + 17 = 360017. ShortRecording lowers the count to
// 480000, four of the six periods, and leaves the samples in place.
INSTANTIATE_TEST_SUITE_P(
    Recordings, MeasurementErrors,
    ::testing::Values(ErrorCase{"ClippingInChannel2",
                                [](ovrin::CaptureData& r)
                                {
                                    // Channels count from 0, so this is the third period, samples
                                    // 240000 to 359999. A sample of 0.02 becomes 2.0 and is
                                    // clamped to 1.0, while 0.005 just grows to 0.5.
                                    for (int i = 2 * period; i < 3 * period; ++i)
                                        r.samples[i] = std::clamp(r.samples[i] * 100.0f, -1.0f, 1.0f);
                                },
                                ovrintoolbox::CHECKREC_TOO_MANY_CLIPPED_SAMPLES},
                      ErrorCase{"NaN",
                                [](ovrin::CaptureData& r)
                                { r.samples[3 * period + 17] = std::numeric_limits<float>::quiet_NaN(); },
                                ovrintoolbox::CHECKREC_RECORDING_CONTAINS_NAN},
                      ErrorCase{"SilentMicrophone",
                                [](ovrin::CaptureData& r) { std::fill_n(r.samples, r.count, 0.0f); },
                                ovrintoolbox::CHECKREC_REC_LEVEL_TOO_LOW},
                      ErrorCase{"ShortRecording", [](ovrin::CaptureData& r) { r.count = 4 * period; },
                                ovrintoolbox::DETECTDATASTARTINDICESINREC_INVALID_INPUT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MeasurementJobs, AFadeOutReachingTheEndFrequencyFailsEveryChannelAndTheTextListsThemAll)
{
    auto m = freshMeasurement();
    // The fade-out would start at end - end = 0 Hz. The correction still succeeds, and the
    // deconvolution of each channel refuses the parameters.
    m.measurement->Stimulus.fadeOutWinStartHzFromEnd = m.measurement->Stimulus.end;
    const auto errors = runGroup(projectFor(48000), m);
    ASSERT_EQ(errors.size(), 6u);
    juce::String expected;
    // The text numbers channels from 1, while the map's keys start at 0. The separator stands
    // between entries, with none at the end.
    for (int c = 1; c <= 6; ++c)
        expected << (c > 1 ? ";" : "") << "Ch " << c << " : REC2IMP_INVALID_INPUT";
    EXPECT_EQ(formatJobErrors(errors), expected);
    // Unlike a whole-job error, a failed deconvolution still stores a record per channel, with the
    // code, empty vectors, gain 1 and rate 0.
    ASSERT_EQ(m.measurement->channels.size(), 6u);
    for (const auto& [channel, record] : m.measurement->channels)
    {
        EXPECT_EQ(record->error, ovrintoolbox::REC2IMP_INVALID_INPUT);
        EXPECT_EQ(record->impresp.size, 0);
        EXPECT_EQ(record->spectrum.size, 0);
        EXPECT_EQ(record->gain, 1.0f);
        EXPECT_EQ(record->sr, 0u);
    }
}

TEST_F(MeasurementJobs, ReadTheirOwnProjectNotTheCurrentOne)
{
    // The current project belongs to something else: its calibration would fail the stage and its
    // attenuation would change the gain.
    auto other = projectFor(48000);
    // Two points are too few for designMicCalFilter, so reading this project would end in an
    // error.
    other->miccalpoints = {{20.0f, 0.0f}, {20000.0f, 1.0f}};
    other->setChannelAttenuation(1, 12.0f);
    ovrin::OvrinFileManager::getInstance()->setDocument(other);

    // The baseline, run with no attenuation while the other project is current.
    auto plain = freshMeasurement();
    ASSERT_TRUE(runGroup(projectFor(48000), plain).empty());

    auto own = projectFor(48000);
    own->setChannelAttenuation(1, 6.0f);
    auto attenuated = freshMeasurement();
    const auto errors = runGroup(own, attenuated);
    EXPECT_TRUE(errors.empty()) << formatJobErrors(errors);
    ASSERT_EQ(attenuated.measurement->channels.size(), 6u);
    // An attenuation of 6 dB is made up for by a gain 10^(6/20) = 1.995 times as high. The other
    // project's 12 dB would give 3.98.
    EXPECT_NEAR(attenuated.measurement->channels[1]->gain / plain.measurement->channels[1]->gain,
                std::pow(10.0f, 6.0f / 20.0f), 1e-5);
    // Exact equality holds because both runs start from copies of one recording and channel 0 has
    // no attenuation set.
    EXPECT_EQ(attenuated.measurement->channels[0]->gain, plain.measurement->channels[0]->gain);
    ovrin::OvrinFileManager::getInstance(true);
}
} // namespace

namespace
{
// Calls both stages directly, without the job pool, so that dataDump can be switched on for a
// single channel.
TEST_F(MeasurementJobs, DataDumpWritesTheResponseAndTheStretch)
{
    auto m = freshMeasurement();
    auto in = TimeDistCorrJob::Input::from(*projectFor(48000), *m.measurement);
    std::vector<TimeDistCorrJob::ChannelStretch> stretches;
    ASSERT_EQ(TimeDistCorrJob::process(in, {}, *m.recording, stretches), ovrintoolbox::OK);
    RecToImpJob::Settings settings;
    settings.dataDump = true;
    std::unique_ptr<ovrin::ChannelMeasurement> record;
    // Index 2 is also the number at the end of both file names read below.
    ASSERT_EQ(RecToImpJob::process(in.channelInput(stretches[2]), settings, record), ovrintoolbox::OK);
    // The stretches belong to the caller and are released once the deconvolution has read its
    // input.
    for (auto& stretch : stretches)
        ovrintoolbox::releaseVector(stretch.samples);

    const auto folder = getAppFolder(AppFolder::wav);
    juce::StringArray response, segment;
    folder.getChildFile("ImpResp_48000_2.txt").readLines(response);
    folder.getChildFile("RecordedSegment_2.txt").readLines(segment);
    // Drops empty lines, such as one after a final line break, so that the sizes count samples.
    response.removeEmptyStrings();
    segment.removeEmptyStrings();
    EXPECT_EQ(response.size(), 24000);
    // A stretch is one period less 240 ms: 11520 samples at 48 kHz, which leaves 108480.
    EXPECT_EQ(segment.size(), 120000 - 11520);
    // The tolerance allows for rounding in the text and grows with the value: 1.6e-5 for a sample
    // of 0.5.
    EXPECT_NEAR(response[100].getFloatValue(), record->impresp.items[100],
                1e-5f * (1.0f + std::fabs(record->impresp.items[100])) + 1e-6f);
}
} // namespace
