// Simulated-room recordings through the time-distance correction and the deconvolution, checked
// against the room's true impulse responses.

#include "dsp/jobs/tests/processing/SimulatedMeasurement.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace processingtest;
using ovrintoolbox::ERR_CODE;

namespace
{
constexpr int extraLatency = 200;

simroom::RoomSettings roomSettings(std::uint64_t seed)
{
    simroom::RoomSettings settings;
    settings.seed = seed;
    settings.layout = simroom::SpeakerLayout::Surround51;
    settings.numListeningPositions = 1;
    settings.microphone.inputGainDb = 6.0;
    settings.recording.extraLatencySamples = extraLatency;
    return settings;
}

struct RoomCase
{
    const char* name;
    int rate;
    double sweepSeconds;
    unsigned iterations;
};

/** How far a channel's stored response (scaled back by its gain) lies from the room's true one
    cut at the same place: the largest difference of 1/12-octave band levels from 30 Hz to 0.9 of
    the sweep's end, in dB (for the subwoofer only in the bands within 40 dB of its loudest). */
double deviationFromRoom(const simroom::SimulatedRoom& room, int channel,
                         const ovrin::ChannelMeasurement& record, int rate, double sweepEndHz)
{
    const auto truth = room.getImpulseResponse(channel, 0, rate, simroom::ResponseKind::Recorded);
    const auto measured = recordedLevelResponse(record);
    const auto expected = cutResponse(truth, record.delay - extraLatency, measured.size());
    const bool sub = room.getLoudspeaker(channel).channel.isSubwoofer;
    return largestBandDifferenceDb(measured, expected, rate, 30.0, 0.9 * sweepEndHz, 12.0,
                                   sub ? 40.0 : 200.0);
}

class SimulatedRoomProcessing : public ::testing::TestWithParam<RoomCase>
{
};

TEST_P(SimulatedRoomProcessing, ImpulseResponsesMatchTheRoom)
{
    const auto& param = GetParam();
    const simroom::SimulatedRoom room(roomSettings(7));
    SweepPlan plan;
    plan.rate = param.rate;
    plan.sweepSeconds = param.sweepSeconds;
    plan.iterations = param.iterations;
    auto m = recordMeasurement(room, plan);
    const auto in = correctionInput(room, m, plan.rate);
    std::vector<std::unique_ptr<ovrin::ChannelMeasurement>> records;
    ASSERT_EQ(processMeasurement(in, *m.recording, records), ovrintoolbox::OK);
    ASSERT_EQ(records.size(), static_cast<size_t>(room.getNumChannels()));

    double worstOfAll = 0.0;
    for (int c = 0; c < room.getNumChannels(); ++c)
    {
        SCOPED_TRACE(c);
        const auto& record = *records[static_cast<size_t>(c)];
        ASSERT_EQ(record.error, 0);
        EXPECT_EQ(record.sr, static_cast<uint32_t>(plan.rate));
        EXPECT_EQ(record.impresp.size, plan.rate / 2);
        const double worst = deviationFromRoom(room, c, record, plan.rate, m.measurement->Stimulus.end);
        EXPECT_LT(worst, 0.1);
        worstOfAll = std::max(worstOfAll, worst);

        // The response starts 10 ms before the direct sound, which arrives where the geometry puts
        // it (the subwoofer's onset is found on its low-passed, slower-rising response).
        const bool sub = room.getLoudspeaker(c).channel.isSubwoofer;
        const double arrival = room.getArrivalTime(c, 0) * plan.rate + extraLatency;
        const double preRoll = 0.01 * plan.rate;
        EXPECT_NEAR(arrival - record.delay, preRoll, sub ? 0.004 * plan.rate : 0.0001 * plan.rate);
    }
    RecordProperty("worst_band_difference_db", std::to_string(worstOfAll));
    std::printf("%s: largest deviation from the true response %.3f dB\n", param.name, worstOfAll);
}

INSTANTIATE_TEST_SUITE_P(Rates, SimulatedRoomProcessing,
                         ::testing::Values(RoomCase{"Surround51At48k", 48000, 2.0, 1},
                                           RoomCase{"TwoPeriodsAt44k1", 44100, 1.5, 2},
                                           RoomCase{"Surround51At96k", 96000, 1.5, 1}),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace

namespace
{
/** A 5.1 room whose capture clock runs off by ppm. */
SimulatedMeasurement asyncMeasurement(const simroom::SimulatedRoom& room, int rate = 48000)
{
    SweepPlan plan;
    plan.rate = rate;
    auto m = recordMeasurement(room, plan);
    m.measurement->isAsync = true;
    return m;
}

simroom::RoomSettings driftingRoom(double ppm)
{
    auto settings = roomSettings(11);
    settings.recording.clockErrorPpm = ppm;
    return settings;
}

TEST(ClockDrift, TenPartsPerMillionAreFoundAndCorrected)
{
    const simroom::SimulatedRoom room(driftingRoom(10.0));
    auto m = asyncMeasurement(room);
    const auto in = correctionInput(room, m, 48000);

    double ratio = 0.0;
    ASSERT_EQ(TimeDistCorrJob::estimateClockRatio(in, {}, m.recording->samples, m.recording->count, ratio),
              ovrintoolbox::OK);
    EXPECT_NEAR(ratio - 1.0, 10e-6, 0.3e-6);

    const int recorded = m.recording->count;
    std::vector<std::unique_ptr<ovrin::ChannelMeasurement>> records;
    ASSERT_EQ(processMeasurement(in, *m.recording, records), ovrintoolbox::OK);
    EXPECT_EQ(m.recording->count, static_cast<int>(std::ceil(recorded / ratio)));

    double worstOfAll = 0.0;
    for (int c = 0; c < room.getNumChannels(); ++c)
    {
        SCOPED_TRACE(c);
        const auto& record = *records[static_cast<size_t>(c)];
        ASSERT_EQ(record.error, 0);
        const double worst = deviationFromRoom(room, c, record, 48000, m.measurement->Stimulus.end);
        EXPECT_LT(worst, 0.1);
        worstOfAll = std::max(worstOfAll, worst);
    }
    std::printf("10 ppm drift corrected: largest deviation from the true response %.3f dB\n", worstOfAll);
}

TEST(ClockDrift, ATinyDriftLeavesTheRecordingAlone)
{
    const simroom::SimulatedRoom room(driftingRoom(0.05));
    auto m = asyncMeasurement(room);
    const auto in = correctionInput(room, m, 48000);
    double ratio = 0.0;
    ASSERT_EQ(TimeDistCorrJob::estimateClockRatio(in, {}, m.recording->samples, m.recording->count, ratio),
              ovrintoolbox::OK);
    EXPECT_LT(std::fabs(ratio - 1.0), 1e-7);

    const float* before = m.recording->samples;
    const int count = m.recording->count;
    std::vector<std::unique_ptr<ovrin::ChannelMeasurement>> records;
    ASSERT_EQ(processMeasurement(in, *m.recording, records), ovrintoolbox::OK);
    EXPECT_EQ(m.recording->samples, before);
    EXPECT_EQ(m.recording->count, count);
}

TEST(ClockDrift, TwoPercentIsTooMuch)
{
    // Beyond what the simulated clock can drift: the recording is made slower by resampling it.
    const simroom::SimulatedRoom room(roomSettings(11));
    auto m = asyncMeasurement(room);
    float* samples = m.recording->samples;
    int count = m.recording->count;
    ASSERT_EQ(
        ovrintoolbox::resampl(&samples, &count, &samples, static_cast<int>(std::ceil(count * 0.98)), 0.98),
        ovrintoolbox::OK);
    m.recording->samples = samples;
    m.recording->count = count;

    const auto in = correctionInput(room, m, 48000);
    const std::vector<float> kept(samples, samples + count);
    std::vector<std::unique_ptr<ovrin::ChannelMeasurement>> records;
    EXPECT_EQ(processMeasurement(in, *m.recording, records),
              ovrintoolbox::TIMEDISTCORRECTION_TIME_DISTORTION_TOO_HIGH);
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), m.recording->samples));

    // It is refused because it was measured, not because the search missed it.
    TimeDistCorrJob::Settings tolerant;
    tolerant.maxTimeDistFactor = 1.05;
    double ratio = 0.0;
    ASSERT_EQ(
        TimeDistCorrJob::estimateClockRatio(in, tolerant, m.recording->samples, m.recording->count, ratio),
        ovrintoolbox::OK);
    EXPECT_NEAR(ratio, 0.98, 1e-5);
}
} // namespace

namespace
{
/** Band levels in dB of a response from lowHz to highHz (bandsPerOctave per octave). */
std::vector<double> bandLevelsDb(const std::vector<double>& x, int rate, double lowHz, double highHz,
                                 double bandsPerOctave)
{
    const int n = 1 << static_cast<int>(std::ceil(std::log2(x.size() * 2.0)));
    const auto power = powerSpectrum(x, n);
    const double binHz = static_cast<double>(rate) / n, step = std::exp2(1.0 / bandsPerOctave);
    std::vector<double> levels;
    for (double f = lowHz; f * step <= highHz; f *= step)
    {
        double energy = 0.0;
        for (auto k = static_cast<size_t>(std::ceil(f / binHz)); k <= static_cast<size_t>(f * step / binHz);
             ++k)
            energy += power[k];
        levels.push_back(10.0 * std::log10(energy));
    }
    return levels;
}

TEST(MicrophoneCorrection, UndoesTheMicrophonesResponse)
{
    auto settings = roomSettings(3);
    settings.layout = simroom::SpeakerLayout::Stereo;
    const simroom::SimulatedRoom room(settings);
    auto m = recordMeasurement(room, SweepPlan{});
    auto in = correctionInput(room, m, 48000);
    // The calibration file of this microphone: its curve at 1/24-octave points.
    for (double f = 10.0; f < 24000.0; f *= std::exp2(1.0 / 24.0))
        in.micCalibration.push_back(
            {static_cast<float>(f), static_cast<float>(room.getMicrophoneResponseDb(f, 48000.0))});

    double capsuleSpread = 0.0;
    for (const auto& p : in.micCalibration)
        if (p.freq > 30.0f && p.freq < 20000.0f)
            capsuleSpread =
                std::max(capsuleSpread, static_cast<double>(std::fabs(p.gain - in.micCalibration[200].gain)));
    ASSERT_GT(capsuleSpread, 1.0) << "the simulated capsule is not flat enough to test with";

    std::vector<std::unique_ptr<ovrin::ChannelMeasurement>> records;
    ASSERT_EQ(processMeasurement(in, *m.recording, records), ovrintoolbox::OK);
    for (int c = 0; c < room.getNumChannels(); ++c)
    {
        SCOPED_TRACE(c);
        const auto& record = *records[static_cast<size_t>(c)];
        ASSERT_EQ(record.error, 0);
        // What a perfect microphone would have recorded, up to the level (the correction is
        // normalised to 0 dB between 100 Hz and 8 kHz).
        const auto acoustic = room.getImpulseResponse(c, 0, 48000, simroom::ResponseKind::Acoustic);
        const auto measured = bandLevelsDb(recordedLevelResponse(record), 48000, 30.0, 20000.0, 6.0);
        const auto expected =
            bandLevelsDb(cutResponse(acoustic, record.delay, static_cast<size_t>(record.impresp.size)), 48000,
                         30.0, 20000.0, 6.0);
        std::vector<double> difference;
        for (size_t b = 0; b < measured.size(); ++b)
            difference.push_back(measured[b] - expected[b]);
        const double mean = std::accumulate(difference.begin(), difference.end(), 0.0) / difference.size();
        double worst = 0.0;
        for (const double d : difference)
            worst = std::max(worst, std::fabs(d - mean));
        std::printf(
            "channel %d: corrected response within %.3f dB of the acoustic one (capsule spread %.2f dB)\n", c,
            worst, capsuleSpread);
        EXPECT_LT(worst, 0.15);
    }
}
} // namespace

namespace
{
std::vector<ovrintoolbox::targetBreakPointS> calibrationCurve(double dipHz, double dipDb)
{
    std::vector<ovrintoolbox::targetBreakPointS> points;
    for (double f = 20.0; f <= 20000.0 * 1.0001; f *= std::exp2(1.0 / 12.0))
    {
        const double x = std::log2(f / dipHz) * 3.0;
        points.push_back({static_cast<float>(f), static_cast<float>(2.0 + dipDb * std::exp(-x * x))});
    }
    return points;
}

/** The filter's gain in dB at a frequency (plain DFT). */
double gainDbAt(const std::vector<float>& taps, double hz, int rate)
{
    std::complex<double> sum;
    for (size_t i = 0; i < taps.size(); ++i)
        sum +=
            static_cast<double>(taps[i]) * std::polar(1.0, -2.0 * M_PI * hz * static_cast<double>(i) / rate);
    return 20.0 * std::log10(std::abs(sum));
}

TEST(MicrophoneFilter, InvertsTheCurveNormalisedAndLimited)
{
    std::vector<float> taps;
    // A 10 dB dip at 1 kHz is lifted back; the curve's 2 dB offset in 100 Hz - 8 kHz is taken out.
    ASSERT_EQ(TimeDistCorrJob::designMicCalFilter(calibrationCurve(1000.0, -10.0), 44100, 8159, taps),
              ovrintoolbox::OK);
    ASSERT_EQ(taps.size(), 8159u);
    const double reference = gainDbAt(taps, 5000.0, 44100);
    EXPECT_NEAR(gainDbAt(taps, 1000.0, 44100) - reference, 10.0, 1.0);
    EXPECT_NEAR(gainDbAt(taps, 200.0, 44100), reference, 0.5);

    // A 30 dB dip asks for more than the correction may give: held near 18 dB.
    ASSERT_EQ(TimeDistCorrJob::designMicCalFilter(calibrationCurve(1000.0, -30.0), 48000, 8880, taps),
              ovrintoolbox::OK);
    // (0 dB is the curve's mean between 100 Hz and 8 kHz, which the deep dip pulls down.)
    const double boost = gainDbAt(taps, 1000.0, 48000);
    EXPECT_GT(boost, 16.0);
    EXPECT_LT(boost, 18.5);
}

TEST(MicrophoneFilter, RefusesWhatItCannotDesign)
{
    std::vector<float> taps{1.0f};
    const auto curve = calibrationCurve(1000.0, -3.0);
    EXPECT_EQ(TimeDistCorrJob::designMicCalFilter(curve, 32000, 5920, taps),
              ovrintoolbox::DESIGNMICCALFILTER_INVALID_INPUT);
    EXPECT_EQ(TimeDistCorrJob::designMicCalFilter(curve, 48000, 9, taps),
              ovrintoolbox::DESIGNMICCALFILTER_INVALID_INPUT);
    EXPECT_EQ(TimeDistCorrJob::designMicCalFilter({{20.0f, 0.0f}, {20000.0f, 1.0f}}, 48000, 8880, taps),
              ovrintoolbox::DESIGNMICCALFILTER_INVALID_INPUT);
    // Valid as a file, but only one point stays below half the rate.
    std::vector<ovrintoolbox::targetBreakPointS> high{{30000.0f, 0.0f}};
    for (int i = 0; i < 8; ++i)
        high.push_back({30000.0f + 1000.0f * (i + 1), 0.0f});
    high.front() = {4000.0f, 0.0f};
    EXPECT_EQ(TimeDistCorrJob::designMicCalFilter(high, 48000, 8880, taps),
              ovrintoolbox::DESIGNMICCALFILTER_INVALID_INPUT);
    EXPECT_EQ(taps, std::vector<float>{1.0f});
}
} // namespace
