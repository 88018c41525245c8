// Simulated-room recordings through the time-distance correction and the deconvolution, checked
// against the room's true impulse responses.

#include "dsp/jobs/tests/processing/SimulatedMeasurement.h"

#include <gtest/gtest.h>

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
    const double highHz = 0.9 * m.measurement->Stimulus.end;
    for (int c = 0; c < room.getNumChannels(); ++c)
    {
        SCOPED_TRACE(c);
        const auto& record = *records[static_cast<size_t>(c)];
        ASSERT_EQ(record.error, 0);
        EXPECT_EQ(record.sr, static_cast<uint32_t>(plan.rate));
        EXPECT_EQ(record.impresp.size, plan.rate / 2);
        const auto truth = room.getImpulseResponse(c, 0, plan.rate, simroom::ResponseKind::Recorded);
        const auto measured = recordedLevelResponse(record);
        const auto expected = cutResponse(truth, record.delay - extraLatency, measured.size());
        const bool sub = room.getLoudspeaker(c).channel.isSubwoofer;
        const double worst =
            largestBandDifferenceDb(measured, expected, plan.rate, 30.0, highHz, 12.0, sub ? 40.0 : 200.0);
        EXPECT_LT(worst, 0.1);
        worstOfAll = std::max(worstOfAll, worst);

        // The response starts 10 ms before the direct sound, which arrives where the geometry puts
        // it (the subwoofer's onset is found on its low-passed, slower-rising response).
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
        const auto truth = room.getImpulseResponse(c, 0, 48000, simroom::ResponseKind::Recorded);
        const auto measured = recordedLevelResponse(record);
        const auto expected = cutResponse(truth, record.delay - extraLatency, measured.size());
        const bool sub = room.getLoudspeaker(c).channel.isSubwoofer;
        const double worst = largestBandDifferenceDb(
            measured, expected, 48000, 30.0, 0.9 * m.measurement->Stimulus.end, 12.0, sub ? 40.0 : 200.0);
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
