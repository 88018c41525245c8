// A log sweep recorded in the simulated room and deconvolved must give back the room's true
// impulse response: the renderer really convolves with what SimulatedRoom reports, at every rate,
// and the sound arrives when the distance says.

#include "TestSupport.h"
#include "simroom/LogSweep.h"
#include "simroom/OfflineRenderer.h"
#include "simroom/SimulatedRoom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace simroom
{
namespace
{
struct SweepCase
{
    const char* name;
    double sampleRate;
    double endHz;
    int channel;
    int position;
    int extraLatency;
    bool invertChannel;
};

class SweepRecoveryTest : public ::testing::TestWithParam<SweepCase>
{
};

TEST_P(SweepRecoveryTest, DeconvolvedSweepGivesTheTrueResponseAndDelay)
{
    const SweepCase& c = GetParam();
    RoomSettings settings = test::quietSettings(11);
    settings.recording.extraLatencySamples = c.extraLatency;
    if (c.invertChannel)
        settings.invertedChannel = c.channel;
    const SimulatedRoom room(settings);
    const double fs = c.sampleRate;

    const auto sweep = makeLogSweep(fs, static_cast<int>(1.5 * fs), 20.0, c.endHz, 0.5, 256);
    const auto truth = room.getImpulseResponse(c.channel, c.position, fs, ResponseKind::Recorded);
    const int tail = static_cast<int>(truth.size()) + c.extraLatency;
    const auto recording =
        render(room, test::onChannel(room.getNumChannels(), c.channel, sweep), c.position, fs, tail);
    ASSERT_EQ(recording.size(), sweep.size() + static_cast<std::size_t>(tail));

    const int fftSize = test::nextPowerOfTwo(recording.size());
    const auto recorded = test::spectrumOf(recording, fftSize);
    const auto stimulus = test::spectrumOf(sweep, fftSize);
    const auto expected = test::spectrumOf(truth, fftSize);

    // Magnitude within 0.1 dB and phase (after the extra latency) within 0.01 rad in the band.
    double worstDb = 0.0, worstPhase = 0.0;
    std::vector<std::complex<double>> measured(recorded.size());
    for (std::size_t k = 1; k < recorded.size(); ++k)
    {
        const double f = static_cast<double>(k) * fs / fftSize;
        if (f < 30.0 || f > 0.9 * c.endHz)
            continue;
        measured[k] = recorded[k] / stimulus[k];
        const auto latency = std::polar(1.0, -2.0 * std::numbers::pi * f / fs * c.extraLatency);
        const std::complex<double> ratio = measured[k] / (expected[k] * latency);
        worstDb = std::max(worstDb, std::abs(20.0 * std::log10(std::abs(ratio))));
        worstPhase = std::max(worstPhase, std::abs(std::arg(ratio)));
    }
    EXPECT_LT(worstDb, 0.1);
    EXPECT_LT(worstPhase, 0.01);

    // The band-limited measured response rises where the direct sound arrives. Its peak comes a
    // little later at high rates: the loudspeaker's and microphone's treble roll-offs delay it
    // by some microseconds, as in a real measurement. The onset is where it first comes within
    // about 10 dB of its peak.
    const auto measuredResponse = test::inverseSpectrum(measured, fftSize);
    const double arrival = room.getArrivalTime(c.channel, c.position) * fs + c.extraLatency;
    const auto firstSecond = std::span(measuredResponse).first(static_cast<std::size_t>(fs));
    const auto peak = test::indexOfPeak(firstSecond);
    EXPECT_NEAR(static_cast<double>(test::onsetIndex(firstSecond)), arrival, 1.0)
        << "distance " << room.getDistance(c.channel, c.position) << " m";
    EXPECT_EQ(measuredResponse[peak] < 0.0, c.invertChannel);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, SweepRecoveryTest,
    ::testing::Values(SweepCase{"left_44k1", 44100.0, 20000.0, 0, 0, 0, false},
                      SweepCase{"surround_48k_latency", 48000.0, 20000.0, 4, 3, 137, false},
                      SweepCase{"center_88k2_inverted", 88200.0, 20000.0, 2, 8, 0, true},
                      SweepCase{"right_96k_full_band", 96000.0, 40000.0, 1, 5, 20, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SweepRecoveryTest, SubwooferIsRecoveredInItsBand)
{
    const SimulatedRoom room(test::quietSettings(11));
    const double fs = 48000.0;
    const int sub = 3;
    ASSERT_TRUE(room.getLoudspeaker(sub).channel.isSubwoofer);
    const auto sweep = makeLogSweep(fs, static_cast<int>(fs), 20.0, 200.0, 0.5, 256);
    const auto truth = room.getImpulseResponse(sub, 0, fs);
    const auto recording = render(room, test::onChannel(room.getNumChannels(), sub, sweep), 0, fs,
                                  static_cast<int>(truth.size()));
    const int fftSize = test::nextPowerOfTwo(recording.size());
    const auto recorded = test::spectrumOf(recording, fftSize);
    const auto stimulus = test::spectrumOf(sweep, fftSize);
    const auto expected = test::spectrumOf(truth, fftSize);
    for (std::size_t k = 1; k < recorded.size(); ++k)
    {
        const double f = static_cast<double>(k) * fs / fftSize;
        if (f >= 30.0 && f <= 180.0)
        {
            ASSERT_NEAR(20.0 * std::log10(std::abs(recorded[k] / stimulus[k] / expected[k])), 0.0, 0.1)
                << f << " Hz";
        }
    }
}

} // namespace
} // namespace simroom
