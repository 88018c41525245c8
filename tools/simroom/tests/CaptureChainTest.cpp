// The recording chain after the capsule: latency, gain, clipping, self-noise and dropped blocks,
// each against a plain recording of the same room.

#include "TestSupport.h"
#include "simroom/LogSweep.h"
#include "simroom/OfflineRenderer.h"
#include "simroom/SimulatedRoom.h"

#include <gtest/gtest.h>

#include <cmath>

namespace simroom
{
namespace
{
constexpr double kRate = 44100.0;

// Every recording builds its room anew from the same seed, so a difference between two recordings
// comes from the settings a test changed in between.
class CaptureChainTest : public ::testing::Test
{
protected:
    // The sweep lasts 8820 / 44100 = 0.2 s. With silent set it keeps its length but is all zeros,
    // which leaves only what the chain itself adds.
    std::vector<float> record(const RoomSettings& settings, bool silent = false) const
    {
        const SimulatedRoom room(settings);
        auto sweep = makeLogSweep(kRate, 8820, 100.0, 10000.0, 0.5, 64);
        if (silent)
            std::fill(sweep.begin(), sweep.end(), 0.0f);
        return render(room, test::onChannel(2, 0, sweep), 0, kRate, 4410);
    }

    RoomSettings settings = test::quietSettings(31, SpeakerLayout::Stereo);
};

TEST_F(CaptureChainTest, LatencyDelaysByExactlyThatManySamples)
{
    const auto plain = record(settings);
    settings.recording.extraLatencySamples = 123;
    const auto delayed = record(settings);
    // The length does not grow with the latency, so the last 123 samples of the plain recording
    // drop off the end.
    ASSERT_EQ(delayed.size(), plain.size());
    for (std::size_t i = 0; i < 123; ++i)
        ASSERT_EQ(delayed[i], 0.0f);
    for (std::size_t i = 123; i < plain.size(); ++i)
        ASSERT_EQ(delayed[i], plain[i - 123]);
}

TEST_F(CaptureChainTest, GainScalesAndFullScaleClips)
{
    const auto plain = record(settings);
    // 20 * log10(2) is about 6.02 dB, a factor of 2.
    settings.microphone.inputGainDb = 20.0 * std::log10(2.0);
    const auto doubled = record(settings);
    for (std::size_t i = 0; i < plain.size(); ++i)
        ASSERT_NEAR(doubled[i], 2.0f * plain[i], 1e-6f);

    // 40 dB is a factor of 100, so a plain sample of 0.01 already reaches the clip level of 1.0.
    settings.microphone.inputGainDb = 40.0;
    settings.microphone.clipLevel = 1.0;
    const auto clipped = record(settings);
    std::size_t clippedSamples = 0;
    for (std::size_t i = 0; i < plain.size(); ++i)
    {
        const float loud = 100.0f * plain[i];
        if (std::abs(loud) >= 1.0f)
        {
            // Clipping is hard and symmetric: a plain sample of -0.03 would become -3 and is held
            // at exactly -1.
            ASSERT_EQ(clipped[i], std::copysign(1.0f, loud));
            ++clippedSamples;
        }
        else
        {
            ASSERT_NEAR(clipped[i], loud, 1e-5f);
        }
    }
    // Without this the test could pass on a recording too quiet to clip at all.
    EXPECT_GT(clippedSamples, 100u);
}

TEST_F(CaptureChainTest, SelfNoiseHasItsLevelAfterTheGain)
{
    settings.microphone.selfNoiseDbfs = -60.0;
    settings.microphone.inputGainDb = 6.0;
    const auto noise = record(settings, true);
    double energy = 0.0;
    for (float v : noise)
        energy += static_cast<double>(v) * v;
    // The mean square takes 10 * log10, which equals 20 * log10 of the RMS. The noise is set at
    // -60 dB and then raised by the 6 dB input gain, hence -54; the tolerance allows for the
    // scatter of a finite stretch of noise.
    const double rmsDb = 10.0 * std::log10(energy / static_cast<double>(noise.size()));
    EXPECT_NEAR(rmsDb, -54.0, 0.2);
}

TEST_F(CaptureChainTest, DroppedBlocksGoSilentOrMissing)
{
    const auto plain = record(settings);
    settings.recording.blockSize = 1000;
    // The list is out of order, so the test also covers unsorted indices.
    settings.recording.droppedBlocks = {5, 2};

    settings.recording.dropMode = DropMode::Silence;
    const auto silenced = record(settings);
    ASSERT_EQ(silenced.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i)
    {
        const auto block = i / 1000;
        // Samples 2000 to 2999 and 5000 to 5999 are zero, and the rest keep their places.
        ASSERT_EQ(silenced[i], block == 2 || block == 5 ? 0.0f : plain[i]) << i;
    }

    settings.recording.dropMode = DropMode::Skip;
    const auto skipped = record(settings);
    std::vector<float> expected;
    // Here later samples move up: plain sample 3000 lands at index 2000, and sample 6000 at 4000.
    for (std::size_t i = 0; i < plain.size(); ++i)
        if (i / 1000 != 2 && i / 1000 != 5)
            expected.push_back(plain[i]);
    EXPECT_EQ(skipped, expected);
}

} // namespace
} // namespace simroom
