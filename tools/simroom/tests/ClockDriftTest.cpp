// A capture clock that runs fast or slow against the playback clock stretches or squeezes the
// recording by exactly the expected number of samples.

#include "ClockDriftResampler.h"
#include "TestSupport.h"
#include "simroom/DeterministicRandom.h"
#include "simroom/OfflineRenderer.h"
#include "simroom/SimulatedRoom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace simroom
{
namespace
{
constexpr double kRate = 48000.0;

/** Two bursts of noise, one at the start and one near the end of `seconds`. */
std::vector<float> twoBursts(double seconds)
{
    std::vector<float> signal(static_cast<std::size_t>(seconds * kRate), 0.0f);
    DeterministicRandom random(5);
    const std::size_t burst = 4800;
    for (std::size_t start : {std::size_t{2400}, signal.size() - 2 * burst})
        for (std::size_t i = start; i < start + burst; ++i)
            signal[i] = static_cast<float>(0.3 * random.gaussian());
    return signal;
}

class ClockDriftTest : public ::testing::TestWithParam<double>
{
};

TEST_P(ClockDriftTest, RecordingIsStretchedByTheClockError)
{
    const double ppm = GetParam();
    RoomSettings settings = test::quietSettings(3, SpeakerLayout::Stereo);
    const SimulatedRoom exactRoom(settings);
    settings.recording.clockErrorPpm = ppm;
    const SimulatedRoom driftingRoom(settings);

    const auto played = test::onChannel(2, 0, twoBursts(8.0));
    const std::size_t playedLength = played[0].size();
    const auto exact = render(exactRoom, played, 0, kRate);
    const auto drifting = render(driftingRoom, played, 0, kRate);

    // A played second becomes 1 + ppm * 1e-6 recorded seconds: 8 s at 48 kHz and 10 ppm is 3.84
    // samples more.
    const double stretch = ppm * 1e-6;
    EXPECT_EQ(exact.size(), playedLength);
    EXPECT_EQ(drifting.size(), static_cast<std::size_t>(std::ceil(playedLength * (1.0 + stretch) - 1e-6)));

    // Each burst sits where the played instant times the clock ratio says, to a small fraction
    // of a sample: barely moved at the start, moved by 3.7 samples near the end at 10 ppm. (The
    // lag changes across the window by window * stretch, which blurs the estimate a little.)
    const std::size_t window = 4800;
    const int searchRange = static_cast<int>(std::abs(playedLength * stretch)) + 8;
    for (std::size_t start : {std::size_t{2400}, playedLength - 9600})
    {
        const double centre = start + window / 2.0;
        const double lag = test::crossCorrelationLag(exact, drifting, start, window, searchRange);
        EXPECT_NEAR(lag, centre * stretch, 0.05 + 0.1 * window * std::abs(stretch)) << "window at " << start;
    }
}

INSTANTIATE_TEST_SUITE_P(Ppm, ClockDriftTest, ::testing::Values(10.0, -10.0, 250.0),
                         [](const auto& info)
                         {
                             return (info.param < 0 ? "minus_" : "plus_") +
                                    std::to_string(static_cast<int>(std::abs(info.param))) + "_ppm";
                         });

TEST(ClockDriftResamplerTest, InterpolatesASineAtTheCaptureInstants)
{
    // Against the closed form: recorded sample k of a played sine is the sine at played time k / ratio.
    const double ratio = 1.0 + 400e-6;
    const double frequency = 5000.0 / kRate; // cycles per played sample
    ClockDriftResampler resampler(ratio);
    std::vector<float> recorded;
    float out[2];
    for (int i = 0; i < 20000; ++i)
    {
        const int produced =
            resampler.push(static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * i)), out);
        recorded.insert(recorded.end(), out, out + produced);
    }
    // Recorded sample k needs played samples up to floor(k / ratio) + kLookAhead.
    const int lastUsable = 20000 - 1 - ClockDriftResampler::kLookAhead;
    ASSERT_EQ(recorded.size(), static_cast<std::size_t>(std::ceil((lastUsable + 1) * ratio)));
    double worst = 0.0;
    for (std::size_t k = 100; k < recorded.size(); ++k)
    {
        const double expected =
            std::sin(2.0 * std::numbers::pi * frequency * (static_cast<double>(k) / ratio));
        worst = std::max(worst, std::abs(recorded[k] - expected));
    }
    EXPECT_LT(worst, 1e-4);
}

TEST(ClockDriftResamplerTest, TellsHowManyPlayedSamplesTheNextRecordedOnesNeed)
{
    ClockDriftResampler resampler(1.0 - 800e-6);
    float out[2];
    int recorded = 0;
    for (int round = 0; round < 50; ++round)
    {
        const auto needed = resampler.playedSamplesNeededFor(100);
        for (std::int64_t i = 0; i < needed; ++i)
            recorded += resampler.push(0.0f, out);
        EXPECT_GE(recorded, 100 * (round + 1));
        EXPECT_LE(recorded, 100 * (round + 1) + 1);
    }
}

} // namespace
} // namespace simroom
