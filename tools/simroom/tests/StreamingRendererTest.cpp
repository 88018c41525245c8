// The streaming form must record exactly what the offline render records, whatever the block
// sizes, in the push and in the pull form.

#include "simroom/StreamingRenderer.h"
#include "PartitionedConvolver.h"
#include "TestSupport.h"
#include "simroom/DeterministicRandom.h"
#include "simroom/LogSweep.h"
#include "simroom/OfflineRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace simroom
{
namespace
{
// Renders the same played signals once offline and once in blocks, and requires the two recordings
// to agree within a small fraction of the peak. The scene holds the room, the signals and the
// offline recording; each test then drives a fresh streaming renderer, by push or by pull, and
// gathers its output for a shared comparison. A further test changes the gain between blocks. The
// last part checks the partitioned convolver by itself against a plain double-precision sum.
constexpr double kRate = 48000.0;

std::vector<std::vector<float>> playedSignals(std::size_t length)
{
    // A sweep on the left; noise on the right that starts after a silence longer than the room's
    // response, so the convolver's silence skipping has to wake up correctly.
    std::vector<std::vector<float>> played(2, std::vector<float>(length, 0.0f));
    // For the 38400 samples of a scene the sweep is asked to last 12800 samples and the noise
    // starts at 19200, or 0.4 s. The seed is fixed, so repeated calls give the same signals.
    const auto sweep = makeLogSweep(kRate, static_cast<int>(length / 3), 20.0, 20000.0);
    std::copy(sweep.begin(), sweep.end(), played[0].begin());
    DeterministicRandom random(77);
    for (std::size_t i = length / 2; i < length; ++i)
        played[1][i] = static_cast<float>(0.1 * random.gaussian());
    return played;
}

struct StreamCase
{
    const char* name;
    double clockErrorPpm;
    int extraLatency;
    std::vector<std::int64_t> droppedBlocks;
    DropMode dropMode;
    // At -300 dBFS the noise is far too small to matter beside the signal, so that value in effect
    // switches it off.
    double selfNoiseDbfs;
    int partitionSize;
};

class StreamingRendererTest : public ::testing::TestWithParam<StreamCase>
{
protected:
    RoomSettings settingsFor(const StreamCase& c) const
    {
        RoomSettings settings = test::quietSettings(21, SpeakerLayout::Stereo);
        settings.recording.clockErrorPpm = c.clockErrorPpm;
        settings.recording.extraLatencySamples = c.extraLatency;
        settings.recording.droppedBlocks = c.droppedBlocks;
        settings.recording.dropMode = c.dropMode;
        // 1000 matches none of the call sizes or partition sizes used here, so the edges of
        // dropped blocks do not line up with the renderer's own block edges.
        settings.recording.blockSize = 1000;
        settings.microphone.selfNoiseDbfs = c.selfNoiseDbfs;
        return settings;
    }

    /** A room, what it plays and the offline recording to compare with. */
    struct Scene
    {
        explicit Scene(const RoomSettings& settings)
            : room(settings), played(playedSignals(static_cast<std::size_t>(0.8 * kRate))),
              offline(render(room, played, 0, kRate))
        {
        }
        // The order of these members matters: they are initialised as declared, and offline is
        // rendered from room and played. Moving it up would read members that do not exist yet.
        SimulatedRoom room;
        std::vector<std::vector<float>> played;
        std::vector<float> offline;
    };

    static StreamingOptions optionsFor(const StreamCase& c, int maxBlockSize)
    {
        StreamingOptions options;
        options.maxBlockSize = maxBlockSize;
        options.partitionSize = c.partitionSize;
        return options;
    }

    static void expectSamePrefix(const std::vector<float>& streamed, const std::vector<float>& offline,
                                 std::size_t minimumLength)
    {
        // The comparison covers the part that both recordings have, so a lower limit on the length
        // is needed; otherwise an almost empty stream would pass.
        ASSERT_GE(streamed.size(), minimumLength);
        const std::size_t n = std::min(streamed.size(), offline.size());
        // The largest sample by magnitude may be negative, hence the abs where the limit is
        // formed.
        const float peak = *std::max_element(offline.begin(), offline.end(),
                                             [](float a, float b) { return std::abs(a) < std::abs(b); });
        double worst = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            worst = std::max(worst, static_cast<double>(std::abs(streamed[i] - offline[i])));
        EXPECT_LT(worst, 1e-5 * std::abs(peak)) << "worst difference " << worst << " at peak " << peak;
    }
};

TEST_P(StreamingRendererTest, PushFormMatchesOfflineRender)
{
    const StreamCase& c = GetParam();
    const Scene scene(settingsFor(c));
    StreamingRenderer streaming(scene.room, 0, kRate, optionsFor(c, 1024));
    std::vector<float> streamed, block(static_cast<std::size_t>(streaming.getMaxRecordedSamples(3000)));
    // The list mixes single samples, odd sizes, whole partitions and 3000, which is above the
    // maxBlockSize of 1024. The output block is sized for that largest call.
    static constexpr int kBlockSizes[] = {1, 17, 256, 3000, 64, 1023, 5, 480};
    const auto& played = scene.played;
    std::size_t done = 0;
    for (int i = 0; done < played[0].size(); ++i)
    {
        const int count =
            static_cast<int>(std::min<std::size_t>(kBlockSizes[i % 8], played[0].size() - done));
        const float* channels[] = {played[0].data() + done, played[1].data() + done};
        const int produced = streaming.process(channels, count, block.data());
        ASSERT_LE(produced, streaming.getMaxRecordedSamples(count));
        // With equal clocks and drops that are filled with silence, each input sample yields one
        // output sample at once. A clock error or skipped blocks can change the count per call, so
        // there only the upper limit holds.
        if (c.clockErrorPpm == 0.0 && c.dropMode == DropMode::Silence)
        {
            ASSERT_EQ(produced, count);
        }
        streamed.insert(streamed.end(), block.begin(), block.begin() + produced);
        done += static_cast<std::size_t>(count);
    }
    // Only the capture clock's look-ahead (and skipped blocks) may still be missing at the end.
    expectSamePrefix(streamed, scene.offline, scene.offline.size() - 2 * 1000 - 64);
}

TEST_P(StreamingRendererTest, PullFormMatchesOfflineRender)
{
    const StreamCase& c = GetParam();
    const Scene scene(settingsFor(c));
    StreamingRenderer streaming(scene.room, 0, kRate, optionsFor(c, 512));
    BufferPlayer player(scene.played);
    player.start();
    std::vector<float> streamed;
    static constexpr int kBlockSizes[] = {256, 7, 2048, 100, 511};
    // Each pull fills the whole block, however much input that takes, so the loop can run to the
    // full offline length and no allowance for missing samples is needed. The last block may
    // overshoot; the comparison cuts it off.
    for (int i = 0; streamed.size() < scene.offline.size(); ++i)
    {
        std::vector<float> block(static_cast<std::size_t>(kBlockSizes[i % 5]));
        streaming.pull(player, block.data(), static_cast<int>(block.size()));
        streamed.insert(streamed.end(), block.begin(), block.end());
    }
    expectSamePrefix(streamed, scene.offline, scene.offline.size());
}

// Over the 0.8 s of a scene, 10 ppm shifts the clock by about 0.4 sample and -300 ppm by about
// 11.5 samples, so one case tests a fraction of a sample and the other whole-sample drift. Where
// self-noise is on, the stream has to repeat the offline noise as well, whatever the block sizes.
INSTANTIATE_TEST_SUITE_P(
    Chains, StreamingRendererTest,
    ::testing::Values(
        StreamCase{"plain", 0.0, 0, {}, DropMode::Silence, -300.0, 256},
        StreamCase{"noise_latency_small_partitions", 0.0, 333, {}, DropMode::Silence, -80.0, 64},
        StreamCase{"fast_clock", 10.0, 0, {}, DropMode::Silence, -300.0, 256},
        StreamCase{"slow_clock_skipped_blocks", -300.0, 50, {2, 7, 8}, DropMode::Skip, -90.0, 512},
        StreamCase{"silenced_blocks", 0.0, 0, {0, 11}, DropMode::Silence, -90.0, 128}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamingRendererTest, InputGainChangesFollowingBlocks)
{
    const SimulatedRoom room(test::quietSettings(21, SpeakerLayout::Stereo));
    StreamingRenderer streaming(room, 0, kRate);
    const auto played = playedSignals(9600);
    std::vector<float> first(4800), second(4800), reference(9600);
    const float* channels[] = {played[0].data(), played[1].data()};
    ASSERT_EQ(streaming.process(channels, 4800, first.data()), 4800);
    // 20 dB is a factor of 10. It must apply from the first sample of the next call, and to the
    // room's ringing from the first block too, since every sample of the second half is compared
    // with ten times the reference.
    streaming.setInputGainDb(20.0f);
    const float* later[] = {played[0].data() + 4800, played[1].data() + 4800};
    ASSERT_EQ(streaming.process(later, 4800, second.data()), 4800);

    streaming.reset();
    // The gain is set back explicitly, so the test does not depend on what reset does to it. The
    // reset itself must clear the ringing, or the reference would not equal the first block bit
    // for bit.
    streaming.setInputGainDb(0.0f);
    ASSERT_EQ(streaming.process(channels, 9600, reference.data()), 9600);
    for (std::size_t i = 0; i < 4800; ++i)
    {
        ASSERT_EQ(first[i], reference[i]);
        ASSERT_NEAR(second[i], 10.0f * reference[4800 + i], 1e-6f);
    }
}

// The convolver on its own against direct convolution in double precision.
struct ConvolverCase
{
    const char* name;
    int partitionSize;
    std::vector<int> responseLengths;
    int leadingZeros;
};

class PartitionedConvolverTest : public ::testing::TestWithParam<ConvolverCase>
{
};

TEST_P(PartitionedConvolverTest, MatchesDirectConvolution)
{
    const ConvolverCase& c = GetParam();
    DeterministicRandom random(3);
    std::vector<std::vector<float>> responses;
    for (int length : c.responseLengths)
    {
        std::vector<float> h(static_cast<std::size_t>(length), 0.0f);
        // The zeros are limited to the response's length. With 40 leading zeros a response of 5
        // samples is zero throughout, which covers an input that adds nothing.
        for (int i = std::min(c.leadingZeros, length); i < length; ++i)
            h[static_cast<std::size_t>(i)] =
                static_cast<float>(random.gaussian() * std::exp(-3.0 * i / length));
        responses.push_back(std::move(h));
    }
    // Each input: a burst, a silence longer than every response, another burst.
    const std::size_t length = 9000;
    std::vector<std::vector<float>> inputs(responses.size(), std::vector<float>(length, 0.0f));
    for (auto& input : inputs)
        for (std::size_t i = 0; i < length; ++i)
            if (i < 700 || i > 6500)
                input[i] = static_cast<float>(random.gaussian());

    PartitionedConvolver convolver(responses, c.partitionSize);
    std::vector<float> output(length);
    std::vector<const float*> pointers(inputs.size());
    for (std::size_t done = 0, i = 0; done < length; ++i)
    {
        // The sizes 1, 38, 75 and so on up to at most 300 keep calls from lining up with the
        // partitions.
        const std::size_t count = std::min<std::size_t>(1 + (i * 37) % 300, length - done);
        for (std::size_t k = 0; k < inputs.size(); ++k)
            pointers[k] = inputs[k].data() + done;
        convolver.process(pointers.data(), static_cast<int>(count), output.data() + done);
        done += count;
    }
    for (std::size_t t = 0; t < length; ++t)
    {
        double expected = 0.0;
        for (std::size_t k = 0; k < inputs.size(); ++k)
            for (std::size_t j = 0; j < responses[k].size() && j <= t; ++j)
                expected += static_cast<double>(responses[k][j]) * inputs[k][t - j];
        ASSERT_NEAR(output[t], expected, 1e-4 * (1.0 + std::abs(expected))) << "sample " << t;
    }
}

// The leading zeros are set against the partition size: 300 zeros leave the first two partitions
// of 128 empty, but with 512 the response starts within the first one. The last case has lengths
// that are whole multiples of the partition, where an off-by-one in the partition count would
// show.
INSTANTIATE_TEST_SUITE_P(Shapes, PartitionedConvolverTest,
                         ::testing::Values(ConvolverCase{"short_response", 64, {10}, 0},
                                           ConvolverCase{"two_inputs", 64, {3000, 1024}, 0},
                                           ConvolverCase{"onset_beyond_partition", 128, {2500}, 300},
                                           ConvolverCase{"onset_inside_head", 512, {2500, 900}, 300},
                                           ConvolverCase{"onset_beyond_head", 16, {2000, 5}, 40},
                                           ConvolverCase{"exact_partitions", 256, {512, 256}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace simroom
