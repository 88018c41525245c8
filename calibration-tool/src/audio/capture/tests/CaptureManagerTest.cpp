// The capture manager over the fake device type: the mono mix, the DC blocker, the level, captures
// with pre-roll across the history's end and oversized blocks, writers handed back off the audio
// thread, stop, restart, overflows, the playback-device path, and the audio thread's heap use.

#include "CaptureTestSupport.h"

#include "audio/volume/VolumeControl.h"
#include "velumo_test/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

namespace velumo::test
{
namespace
{
constexpr double kRate = 48000.0;
constexpr double kC = 0.9993457156679053;

std::vector<float> readFloats(const char* name)
{
    std::ifstream in(std::string(VELUMO_SOURCE_DIR) + "/calibration-tool/src/audio/capture/tests/reference/" +
                         name,
                     std::ios::binary);
    std::vector<float> values;
    float v = 0;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v))
        values.push_back(v);
    return values;
}

std::vector<float> noise(std::size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> values(n);
    for (auto& v : values)
        v = uniform(random);
    return values;
}

/** Pumps blocks until the writer of the trace is gone; false after limit blocks. */
bool pumpUntilHandedBack(FakeAudioDevice& device, WriterTrace& trace, int limit = 200)
{
    for (int i = 0; i < limit && !trace.deleted; ++i)
        device.pumpBlocks(1);
    return eventually([&] { return trace.deleted.load(); });
}

// --- the mono mix ---------------------------------------------------------------------------------

struct MixCase
{
    const char* name;
    bool sumCapture;
    std::uint32_t mask;
    float gain;
    double step; // the mix of the constant inputs 0.1, 0.2 and 0.4
};

class CaptureMixTest : public ::testing::TestWithParam<MixCase>
{
};

// Constant inputs make the mix a step, which leaves the DC blocker as step * c^k.
TEST_P(CaptureMixTest, MonoMixOfTheSelectedChannels)
{
    const auto& c = GetParam();
    auto script = CaptureFixture::interface("Mic Box", 3);
    script.input = [](int channel, std::int64_t, float* dest, int n)
    {
        const float value[] = {0.1f, 0.2f, 0.4f};
        std::fill(dest, dest + n, value[channel]);
    };
    CaptureFixture fixture({script}, c.sumCapture);
    auto& manager = *fixture.manager;
    manager.setChannelMask(c.mask);
    manager.setInputGain(c.gain);
    ASSERT_TRUE(manager.setParameters(0, 3, kRate));
    auto* device = fixture.type->findDevice("Mic Box");
    ASSERT_NE(device, nullptr);

    WriterTrace trace(2000);
    ASSERT_TRUE(manager.startCapture(new RecordingWriter(trace), 2000, 0));
    ASSERT_TRUE(pumpUntilHandedBack(*device, trace));
    ASSERT_EQ(trace.samples.size(), 2000u);
    for (int k : {0, 1, 100, 1999})
        EXPECT_NEAR(trace.samples[static_cast<std::size_t>(k)], c.step * std::pow(kC, k), 1e-6) << k;
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureMixTest,
                         ::testing::Values(MixCase{"MaskFirstAndThird", false, 0b101u, 0.5f, 0.25},
                                           MixCase{"MaskSecondWithGain", false, 0b010u, 2.0f, 0.4},
                                           MixCase{"MaskZeroIsSilent", false, 0u, 1.0f, 0.0},
                                           MixCase{"MaskBeyondTheChannels", false, 0b1000u, 1.0f, 0.0},
                                           MixCase{"SumIgnoresTheMask", true, 0b001u, 3.0f, 2.1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureManagerTest, InputClippingIsCountedOnTheMixedChannelsBeforeTheGain)
{
    // Channel 1 clips all the time but is not mixed; channel 2 clips in one run of five and two
    // single samples, which a gain of 0.1 brings far below full scale.
    auto script = CaptureFixture::interface("Mic Box", 2);
    script.input = [](int channel, std::int64_t first, float* dest, int n)
    {
        for (int k = 0; k < n; ++k)
        {
            const auto index = first + k;
            const bool clips = (index >= 300 && index < 305) || index == 700 || index == 1500;
            dest[k] = channel == 0 ? -1.0f : (clips ? 1.0f : 0.5f);
        }
    };
    CaptureFixture fixture({script});
    auto& manager = *fixture.manager;
    manager.setChannelMask(0b10u);
    manager.setInputGain(0.1f);
    ASSERT_TRUE(manager.setParameters(0, 2, kRate));
    auto* device = fixture.type->findDevice("Mic Box");
    ASSERT_NE(device, nullptr);

    WriterTrace trace(2000);
    ASSERT_TRUE(manager.startCapture(new RecordingWriter(trace), 2000, 0));
    ASSERT_TRUE(pumpUntilHandedBack(*device, trace));
    ASSERT_EQ(trace.samples.size(), 2000u);
    EXPECT_LT(*std::max_element(trace.samples.begin(), trace.samples.end()), 0.2f)
        << "no sample looks clipped";
    const auto clipping = manager.getInputClipping();
    EXPECT_EQ(clipping.clipped, 7);
    EXPECT_EQ(clipping.longestRun, 5);
    EXPECT_TRUE(clipping.tooMany());

    // A new capture counts afresh.
    WriterTrace next(200);
    ASSERT_TRUE(manager.startCapture(new RecordingWriter(next), 200, 0));
    ASSERT_TRUE(pumpUntilHandedBack(*device, next));
    EXPECT_EQ(manager.getInputClipping().clipped, 0);
}

// --- the DC blocker -------------------------------------------------------------------------------

TEST(CaptureManagerTest, DcBlockerMatchesScipyAcrossIrregularBlocks)
{
    const auto input = readFloats("dc_blocker_in.f32");
    const auto expected = readFloats("dc_blocker_out.f32");
    ASSERT_EQ(input.size(), 6000u);
    ASSERT_EQ(expected.size(), input.size());

    auto script = CaptureFixture::interface("Mic", 1);
    script.input = playSamples(&input);
    script.blockSizes = {480, 17, 1000, 333};
    CaptureFixture fixture({script});
    fixture.manager->setChannelMask(1);
    ASSERT_TRUE(fixture.manager->setParameters(0, 1, kRate));
    WriterTrace trace(6000);
    ASSERT_TRUE(fixture.manager->startCapture(new RecordingWriter(trace), 6000, 0));
    ASSERT_TRUE(pumpUntilHandedBack(*fixture.type->findDevice("Mic"), trace));
    ASSERT_EQ(trace.samples.size(), expected.size());
    double worst = 0;
    for (std::size_t k = 0; k < expected.size(); ++k)
        worst = std::max(worst, std::abs(double(trace.samples[k]) - expected[k]));
    EXPECT_LT(worst, 1e-6);
}

// A stream that ends off zero leaves the DC blocker's state at minus that value and its samples in
// the history. The next stream, of silence, must be recorded as silence, pre-roll included, however
// it begins: the input opened again, the device restarting by itself, a capture reopening a device
// that stopped, the playback device starting a new stream or chosen again.
enum class NewStream
{
    InputOpenedAgain,
    DeviceRestarts,
    CaptureReopensTheStoppedDevice,
    PlaybackDeviceStartsAStream,
    PlaybackDeviceChosenAgain
};

struct FreshStreamCase
{
    const char* name;
    NewStream how;
};

void PrintTo(const FreshStreamCase& c, std::ostream* os)
{
    *os << c.name;
}

class FreshStreamTest : public ::testing::TestWithParam<FreshStreamCase>
{
};

TEST_P(FreshStreamTest, ANewStreamOfSilenceIsRecordedAsSilence)
{
    const auto how = GetParam().how;
    const bool playback =
        how == NewStream::PlaybackDeviceStartsAStream || how == NewStream::PlaybackDeviceChosenAgain;
    std::atomic<float> heard{0.5f};
    auto script = CaptureFixture::interface("Mic", 1);
    script.input = [&heard](int, std::int64_t, float* dest, int n)
    {
        std::fill(dest, dest + n, heard.load());
    };
    CaptureFixture fixture({script});
    auto& manager = *fixture.manager;
    manager.setChannelMask(1);
    ASSERT_TRUE(manager.setParameters(playback ? -2 : 0, 1, kRate));
    auto* device = playback ? nullptr : fixture.type->findDevice("Mic");
    const std::vector<float> offZero(960, 0.5f), silence(960, 0.0f);
    for (int block = 0; block < 10; ++block)
        if (playback)
            manager.captureData(offZero.data(), 960);
        else
            device->pumpBlocks(1);

    heard = 0.0f;
    switch (how)
    {
    case NewStream::InputOpenedAgain:
        ASSERT_TRUE(manager.setParameters(-1, 0, 0.0));
        ASSERT_TRUE(manager.setParameters(0, 1, kRate));
        break;
    case NewStream::DeviceRestarts:
        device->start(&manager);
        break;
    case NewStream::CaptureReopensTheStoppedDevice:
        device->failBeforeNextBlock("unplugged");
        device->pumpBlocks(1);
        ASSERT_TRUE(eventually([&] { return !manager.isInputRunning(); }));
        break;
    case NewStream::PlaybackDeviceStartsAStream:
        manager.captureStarted(960);
        break;
    case NewStream::PlaybackDeviceChosenAgain:
        ASSERT_TRUE(manager.setParameters(-1, 0, 0.0));
        ASSERT_TRUE(manager.setParameters(-2, 1, kRate));
        break;
    }

    WriterTrace trace(3000);
    ASSERT_TRUE(manager.startCapture(new RecordingWriter(trace), 3000, 1000));
    if (playback)
    {
        for (int block = 0; block < 3; ++block)
            manager.captureData(silence.data(), 960);
        ASSERT_TRUE(eventually([&] { return trace.deleted.load(); }));
    }
    else
    {
        device = fixture.type->waitForPlayingDevice("Mic");
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(pumpUntilHandedBack(*device, trace));
    }
    ASSERT_EQ(trace.samples.size(), 3000u);
    const auto loudest = std::max_element(trace.samples.begin(), trace.samples.end(),
                                          [](float a, float b) { return std::abs(a) < std::abs(b); });
    EXPECT_EQ(*loudest, 0.0f) << "at sample " << (loudest - trace.samples.begin());
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FreshStreamTest,
    ::testing::Values(FreshStreamCase{"InputOpenedAgain", NewStream::InputOpenedAgain},
                      FreshStreamCase{"DeviceRestarts", NewStream::DeviceRestarts},
                      FreshStreamCase{"CaptureReopensTheStoppedDevice",
                                      NewStream::CaptureReopensTheStoppedDevice},
                      FreshStreamCase{"PlaybackDeviceStartsAStream", NewStream::PlaybackDeviceStartsAStream},
                      FreshStreamCase{"PlaybackDeviceChosenAgain", NewStream::PlaybackDeviceChosenAgain}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the level ------------------------------------------------------------------------------------

TEST(CaptureManagerTest, LevelRisesWithTheBlockPeakAndDecaysBy09OnSilence)
{
    auto script = CaptureFixture::interface("Mic", 1);
    script.input = [](int, std::int64_t first, float* dest, int n)
    {
        for (int i = 0; i < n; ++i)
            dest[i] = ((first + i) % 2 == 0) ? 1.0f : -1.0f;
    };
    CaptureFixture fixture({script});
    auto& manager = *fixture.manager;
    manager.setChannelMask(1);
    ASSERT_TRUE(manager.setParameters(0, 1, kRate));
    auto* device = fixture.type->findDevice("Mic");

    float expected = 0.0f;
    for (int block = 0; block < 2; ++block)
    {
        device->pumpBlocks(1);
        expected = 0.9f * expected + (1.0f - 0.9f) * 1.0f; // the peak is cut at 1
        EXPECT_FLOAT_EQ(manager.getLevel(), expected);
    }
    manager.setChannelMask(0); // silence from the next block on (the DC blocker's tail is tiny)
    for (int block = 0; block < 3; ++block)
    {
        device->pumpBlocks(1);
        expected *= 0.9f;
        EXPECT_NEAR(manager.getLevel(), expected, 1e-4f);
    }
}

// --- captures ---------------------------------------------------------------------------------------

struct CaptureCase
{
    const char* name;
    int warmupBlock, warmupBlocks; // blocks before the capture starts
    int captureBlock;
    int frames, preRoll;
};

class CaptureRunTest : public ::testing::TestWithParam<CaptureCase>
{
};

// The writer receives the preRoll samples before the block in which the capture starts, then the
// incoming ones, frames in all; it goes back in the block that completes it and is deleted on
// CaptureThread. The audio thread allocates nothing on the way.
TEST_P(CaptureRunTest, WritesPreRollThenIncomingSamples)
{
    const auto& c = GetParam();
    const int warmup = c.warmupBlock * c.warmupBlocks;
    const auto input = noise(static_cast<std::size_t>(warmup + c.frames + 4 * c.captureBlock), 7);
    const auto mono = dcBlocked(input);

    auto script = CaptureFixture::interface("Mic", 1);
    script.input = playSamples(&input);
    script.blockSizes = {c.warmupBlock};
    CaptureFixture fixture({script});
    auto& manager = *fixture.manager;
    manager.setChannelMask(1);
    ASSERT_TRUE(manager.setParameters(0, 1, kRate));
    auto* device = fixture.type->findDevice("Mic");
    ASSERT_EQ(device->pumpBlocks(c.warmupBlocks), c.warmupBlocks);
    fixture.type->getScript("Mic")->blockSizes = {c.captureBlock};

    WriterTrace trace(c.frames);
    ASSERT_TRUE(manager.startCapture(new RecordingWriter(trace), c.frames, c.preRoll));
    EXPECT_TRUE(manager.isCapturing());
    const int incoming = c.frames - c.preRoll;
    const int blocksNeeded = (incoming + c.captureBlock - 1) / c.captureBlock;
    std::vector<char> capturingBefore(static_cast<std::size_t>(blocksNeeded), 0);
    {
        AllocationCounter allocations;
        for (int block = 0; block < blocksNeeded; ++block)
        {
            capturingBefore[static_cast<std::size_t>(block)] = manager.isCapturing() ? 1 : 0;
            device->pumpBlocks(1);
        }
        // Only the audio thread is held to it: the writer handed back is deleted on CaptureThread
        // meanwhile.
        EXPECT_EQ(allocations.getCountOn(trace.writingThread.load()), 0);
    }
    EXPECT_EQ(std::count(capturingBefore.begin(), capturingBefore.end(), 1), blocksNeeded);
    EXPECT_FALSE(manager.isCapturing());
    ASSERT_TRUE(eventually([&] { return trace.deleted.load(); }));
    EXPECT_EQ(trace.deletingThreadName, "CaptureThread");
    EXPECT_NE(trace.deletingThread.load(), trace.writingThread.load());
    EXPECT_EQ(manager.getCapturedFrames(), static_cast<std::uint32_t>(incoming));

    ASSERT_EQ(trace.samples.size(), static_cast<std::size_t>(c.frames));
    int mismatches = 0;
    for (int j = 0; j < c.frames; ++j)
    {
        const int index = warmup - c.preRoll + j;
        const float wanted = index >= 0 ? mono[static_cast<std::size_t>(index)] : 0.0f;
        if (std::abs(trace.samples[static_cast<std::size_t>(j)] - wanted) > 1e-6f && mismatches++ < 5)
            ADD_FAILURE() << "sample " << j << ": " << trace.samples[static_cast<std::size_t>(j)]
                          << " != " << wanted;
    }
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureRunTest,
                         ::testing::Values(
                             // 8 x 8292 = 65536 + 800 samples: the 1000 pre-roll samples start 200 before the
                             // end of the 65536-sample history (48 kHz) and go on at its start. The warm-up
                             // blocks are larger than the mono buffer.
                             CaptureCase{"PreRollAcrossTheHistoryEnd", 8292, 8, 960, 10000, 1000},
                             CaptureCase{"OversizedCaptureBlocks", 960, 10, 20000, 30000, 500},
                             CaptureCase{"PreRollLongerThanTheHistorySoFar", 960, 1, 960, 3000, 2000},
                             CaptureCase{"NoPreRollOneSampleBlocks", 512, 2, 1, 40, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureManagerTest, StopWhileRunningHandsTheWriterBack)
{
    auto script = CaptureFixture::interface("Mic", 1);
    CaptureFixture fixture({script});
    auto& manager = *fixture.manager;
    ASSERT_TRUE(manager.setParameters(0, 1, kRate));
    auto* device = fixture.type->findDevice("Mic");

    WriterTrace trace(10);
    ASSERT_TRUE(manager.startCapture(new RecordingWriter(trace), 48000 * 600, 0));
    device->runFreely(false);
    ASSERT_TRUE(eventually([&] { return manager.getCapturedFrames() > 0; }));
    EXPECT_TRUE(manager.stopCapture()); // handed back by the stream
    EXPECT_FALSE(manager.isCapturing());
    EXPECT_TRUE(eventually([&] { return trace.deleted.load(); }));
    EXPECT_LT(manager.getCapturedFrames(), 48000u * 600u);

    // A stop right after a start, before any block took the start request.
    WriterTrace second(10);
    ASSERT_TRUE(manager.startCapture(new RecordingWriter(second), 48000 * 600, 0));
    manager.stopCapture();
    EXPECT_FALSE(manager.isCapturing());
    EXPECT_TRUE(eventually([&] { return second.deleted.load(); }));
}

// A stream that stops delivering while its input still counts as running: a local input whose
// driver hangs (the device stays "playing"), or the playback device whose connection broke (input -2
// runs for as long as the device is current). The capture must not wait for it for ever.
struct StallCase
{
    const char* name;
    bool throughPlaybackDevice;
};

void PrintTo(const StallCase& c, std::ostream* os)
{
    *os << c.name;
}

class CaptureStallTest : public ::testing::TestWithParam<StallCase>
{
};

TEST_P(CaptureStallTest, AStalledStreamIsSeenAndItsCaptureTakenBack)
{
    CaptureFixture fixture({CaptureFixture::interface("Mic", 1)});
    auto& manager = *fixture.manager;
    const bool playback = GetParam().throughPlaybackDevice;
    ASSERT_TRUE(manager.setParameters(playback ? -2 : 0, 1, kRate));
    manager.setChannelMask(1);
    auto* device = playback ? nullptr : fixture.type->findDevice("Mic");
    const std::vector<float> block(960, 0.25f);
    const auto deliver = [&](int blocks)
    {
        for (int i = 0; i < blocks; ++i)
            if (playback)
                manager.captureData(block.data(), static_cast<unsigned>(block.size()));
            else
                device->pumpBlocks(1);
    };

    WriterTrace trace(48000 * 60);
    ASSERT_TRUE(manager.startCapture(new RecordingWriter(trace), 48000 * 60, 0));
    deliver(3);
    EXPECT_GT(manager.getCapturedFrames(), 0u);
    EXPECT_FALSE(manager.isStreamStalled());

    // No block any more, and the input still counts as running.
    const auto lastBlock = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return manager.isStreamStalled(); }, 4 * CaptureManager::kStallLimitMs));
    EXPECT_GE(std::chrono::steady_clock::now() - lastBlock,
              std::chrono::milliseconds(CaptureManager::kStallLimitMs));
    EXPECT_TRUE(manager.isInputRunning());
    EXPECT_TRUE(manager.isCapturing());

    // The stop takes the capture back at once instead of waiting for a hand-back that never comes.
    const auto stopping = std::chrono::steady_clock::now();
    EXPECT_FALSE(manager.stopCapture());
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::milliseconds(1000));
    EXPECT_TRUE(trace.deleted);
    EXPECT_EQ(manager.getWriter(), nullptr);
    EXPECT_FALSE(manager.isCapturing());
    EXPECT_FALSE(manager.isStreamStalled());
    const auto written = trace.samples.size();

    // A stream that delivers again later writes into no recording, and the next capture works.
    if (playback)
        deliver(2);
    WriterTrace next(960);
    ASSERT_TRUE(manager.startCapture(new RecordingWriter(next), 960, 0));
    if (!playback)
    {
        device = fixture.type->waitForPlayingDevice("Mic"); // the stalled one was stopped: opened anew
        ASSERT_TRUE(device != nullptr && device->isPlaying());
    }
    deliver(2);
    EXPECT_TRUE(eventually([&] { return next.deleted.load(); }));
    EXPECT_EQ(next.samples.size(), 960u);
    EXPECT_EQ(trace.samples.size(), written);
}

INSTANTIATE_TEST_SUITE_P(Inputs, CaptureStallTest,
                         ::testing::Values(StallCase{"LocalInput", false}, StallCase{"PlaybackDevice", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureManagerTest, RestartAfterTheDeviceStoppedUsesTheOpenedChannels)
{
    auto script = CaptureFixture::interface("Mic Box", 3);
    CaptureFixture fixture({script});
    auto& manager = *fixture.manager;
    ASSERT_TRUE(manager.setParameters(0, 3, kRate));
    auto* device = fixture.type->findDevice("Mic Box");

    WriterTrace first(100000);
    ASSERT_TRUE(manager.startCapture(new RecordingWriter(first), 100000, 0));
    device->pumpBlocks(1);
    device->failBeforeNextBlock("unplugged");
    device->pumpBlocks(1);
    ASSERT_TRUE(eventually([&] { return !device->isPlaying(); }));
    EXPECT_FALSE(manager.isInputRunning());
    EXPECT_FALSE(manager.isCapturing());

    // With the input stopped, a stop deletes the held writer at once.
    manager.stopCapture();
    EXPECT_TRUE(first.deleted);

    WriterTrace second(960);
    ASSERT_TRUE(manager.startCapture(new RecordingWriter(second), 960, 0));
    auto* reopened = fixture.type->findDevice("Mic Box");
    ASSERT_TRUE(reopened != nullptr && reopened->isPlaying());
    EXPECT_EQ(reopened->getActiveInputChannels().countNumberOfSetBits(), 3);
    EXPECT_TRUE(pumpUntilHandedBack(*reopened, second));
    EXPECT_EQ(manager.getCapturedFrames(), 960u);

    // A restart that fails is reported and leaves the writer with the caller.
    reopened->failBeforeNextBlock("unplugged again");
    reopened->pumpBlocks(1);
    ASSERT_TRUE(eventually([&] { return !reopened->isPlaying(); }));
    fixture.type->getScript("Mic Box")->openError = "Device or resource busy";
    WriterTrace third(10);
    auto* writer = new RecordingWriter(third);
    EXPECT_FALSE(manager.startCapture(writer, 10, 0));
    EXPECT_FALSE(manager.isCapturing());
    EXPECT_FALSE(third.deleted);
    delete writer;
}

TEST(CaptureManagerTest, OverflowsAreCountedFromTheCaptureStart)
{
    auto script = CaptureFixture::interface("Mic", 1);
    CaptureFixture fixture({script});
    auto& manager = *fixture.manager;
    ASSERT_TRUE(manager.setParameters(0, 1, kRate));
    auto* device = fixture.type->findDevice("Mic");
    device->addXRuns(5); // before the capture: not counted

    WriterTrace first(2000);
    ASSERT_TRUE(manager.startCapture(new RecordingWriter(first), 2000, 0));
    device->pumpBlocks(1);
    EXPECT_EQ(manager.getOverflowCount(), 0u);
    device->addXRuns(2);
    device->pumpBlocks(1);
    EXPECT_EQ(manager.getOverflowCount(), 2u);
    ASSERT_TRUE(pumpUntilHandedBack(*device, first));

    WriterTrace second(960);
    ASSERT_TRUE(manager.startCapture(new RecordingWriter(second), 960, 0));
    device->pumpBlocks(1);
    EXPECT_EQ(manager.getOverflowCount(), 0u);
    // The trace lives on this stack: the writer must be back before the test returns.
    EXPECT_TRUE(pumpUntilHandedBack(*device, second));
}

TEST(CaptureManagerTest, OpenErrorsAreReported)
{
    auto script = CaptureFixture::interface("Busy Mic", 2);
    script.openError = "Device or resource busy";
    CaptureFixture fixture({script});
    auto& manager = *fixture.manager;
    EXPECT_FALSE(manager.setParameters(0, 2, kRate));
    EXPECT_EQ(manager.currentInput.load(), 0);
    EXPECT_FALSE(manager.isInputRunning());
    EXPECT_FALSE(manager.setParameters(5, 2, kRate)); // no such capture device

    fixture.type->getScript("Busy Mic")->openError = {};
    EXPECT_FALSE(manager.setParameters(0, 2, 12345.0)); // a rate the device does not have
    EXPECT_TRUE(manager.setParameters(0, 2, kRate));
    EXPECT_TRUE(manager.isInputRunning());
}

// --- the playback device as input -------------------------------------------------------------------

TEST(CaptureManagerTest, PlaybackDeviceBlocksOfAnyLengthAreCaptured)
{
    CaptureFixture fixture({});
    auto& manager = *fixture.manager;
    manager.setInputGain(0.5f);
    ASSERT_TRUE(manager.setParameters(-2, 2, kRate));
    EXPECT_TRUE(manager.isInputRunning());

    const auto input = noise(30000, 3);
    std::vector<float> scaled(input);
    for (auto& v : scaled)
        v *= 0.5f;
    const auto expected = dcBlocked(scaled);

    WriterTrace trace(25000);
    ASSERT_TRUE(manager.startCapture(new RecordingWriter(trace), 25000, 0));
    std::thread device(
        [&]
        {
            // a block larger than the mono buffer, then small ones
            manager.captureData(input.data(), 20000);
            for (unsigned offset = 20000; offset < 30000; offset += 1000)
                EXPECT_FALSE(manager.captureData(input.data() + offset, 1000));
        });
    device.join();
    ASSERT_TRUE(eventually([&] { return trace.deleted.load(); }));
    ASSERT_EQ(trace.samples.size(), 25000u);
    for (std::size_t k = 0; k < trace.samples.size(); k += 997)
        EXPECT_NEAR(trace.samples[k], expected[k], 1e-6f) << k;
    EXPECT_EQ(manager.getCapturedFrames(), 25000u);
}

// --- input selection ----------------------------------------------------------------------------------

TEST(CaptureManagerTest, InputChangedFiresOnlyWhenTheInputChanges)
{
    CaptureFixture fixture({CaptureFixture::interface("Mic", 1)});
    auto& manager = *fixture.manager;
    int fired = 0;
    manager.inputChanged.connect([&] { ++fired; });
    EXPECT_TRUE(manager.setParameters(-1, 0, 0));
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(manager.setParameters(0, 1, kRate));
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(manager.setParameters(0, 1, kRate));
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(manager.setParameters(-1, 0, 0));
    EXPECT_EQ(fired, 2);
    EXPECT_FALSE(manager.isInputRunning());
}

/** Asking again for the open input: kept when it runs as asked, opened anew otherwise. */
struct ReopenCase
{
    const char* name;
    std::int32_t channels;
    double rate;
    bool kept;
};

class CaptureReopenTest : public testing::TestWithParam<ReopenCase>
{
};

TEST_P(CaptureReopenTest, AnInputRunningAsAskedKeepsItsCapture)
{
    const auto& c = GetParam();
    CaptureFixture fixture({CaptureFixture::interface("Mic", 2)});
    auto& manager = *fixture.manager;
    int changes = 0;
    manager.inputChanged.connect([&] { ++changes; });
    ASSERT_TRUE(manager.setParameters(0, 1, kRate));
    auto* device = fixture.type->findDevice("Mic");
    WriterTrace trace(2000);
    ASSERT_TRUE(manager.startCapture(new RecordingWriter(trace), 2000, 0));
    device->pumpBlocks(1);

    ASSERT_TRUE(manager.setParameters(0, c.channels, c.rate));
    EXPECT_EQ(changes, 1) << "the input index stayed";
    if (c.kept)
    {
        EXPECT_EQ(fixture.type->findDevice("Mic"), device);
        EXPECT_FALSE(trace.deleted.load());
        ASSERT_TRUE(pumpUntilHandedBack(*device, trace));
        EXPECT_EQ(trace.samples.size(), 2000u) << "the capture went on to its end";
    }
    else
    {
        // The capture the old stream held ended with it; the new stream runs as asked.
        EXPECT_TRUE(eventually([&] { return trace.deleted.load(); }));
        EXPECT_LT(trace.samples.size(), 2000u);
        auto* reopened = fixture.type->findDevice("Mic");
        ASSERT_NE(reopened, nullptr);
        EXPECT_TRUE(reopened->isPlaying());
        EXPECT_EQ(reopened->getCurrentSampleRate(), c.rate);
        EXPECT_EQ(reopened->getActiveInputChannels().countNumberOfSetBits(), c.channels);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureReopenTest,
                         testing::Values(ReopenCase{"SameChannelsAndRate", 1, kRate, true},
                                         ReopenCase{"MoreChannels", 2, kRate, false},
                                         ReopenCase{"OtherRate", 1, 44100.0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureManagerTest, AStoppedInputIsOpenedAnewEvenWhenAskedForAsBefore)
{
    CaptureFixture fixture({CaptureFixture::interface("Mic", 1)});
    auto& manager = *fixture.manager;
    ASSERT_TRUE(manager.setParameters(0, 1, kRate));
    auto* device = fixture.type->findDevice("Mic");
    device->failBeforeNextBlock("unplugged");
    device->pumpBlocks(1);
    ASSERT_TRUE(eventually([&] { return !device->isPlaying(); }));
    ASSERT_TRUE(manager.setParameters(0, 1, kRate));
    EXPECT_TRUE(manager.isInputRunning());
}

TEST(CaptureManagerTest, AvailableDevicesAndThePreferredInput)
{
    auto line = CaptureFixture::interface("Line In", 2);
    auto micA = CaptureFixture::interface("Measurement Mic A", 1);
    micA.sampleRates = {48000.0};
    auto micB = CaptureFixture::interface("Measurement Mic B", 1);
    micB.sampleRates = {22050.0};
    CaptureFixture fixture({line, micA, micB});
    auto& manager = *fixture.manager;
    const auto devices = manager.getCaptureDevices();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].name, "Fake:Line In");
    EXPECT_EQ(devices[0].numInputChannels, 2);
    EXPECT_EQ(devices[1].sampleRates, (std::vector<std::uint32_t>{48000}));

    EXPECT_EQ(manager.getAvailableDevices("Measurement Mic.*"), (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(manager.defaultInput, 2); // the later match, though it has no standard rate
    EXPECT_EQ(manager.getAvailableDevices(""), (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(manager.defaultInput, -1);

    EXPECT_EQ(CaptureManager::findInput(devices, "fake:measurement MIC a"), 1);
    EXPECT_EQ(CaptureManager::findInput(devices, "Headset"), -1);
    manager.currentInput = 1;
    EXPECT_EQ(manager.getCurrentInputName(), "Fake:Measurement Mic A");
    EXPECT_EQ(manager.getCurrentInputName(false), "Measurement Mic A");
}

TEST(CaptureManagerTest, CaptureChannelIsTheLowestActiveChannel)
{
    CaptureFixture fixture({CaptureFixture::interface("Quad", 4)});
    auto& manager = *fixture.manager;
    manager.currentInput = 0;
    manager.setChannelMask(0b1100);
    EXPECT_EQ(manager.captureChannel(), 2);
    manager.setChannelMask(0);
    EXPECT_EQ(manager.captureChannel(), 0);
    manager.setChannelMask(0b10000); // beyond the device's four channels
    EXPECT_EQ(manager.captureChannel(), 0);
}

} // namespace
} // namespace velumo::test

namespace velumo::test
{
namespace
{
TEST(CaptureManagerVolumeTest, OpenedInputGetsItsInputVolumeControl)
{
    CaptureFixture fixture(
        {CaptureFixture::interface("USB Mic", 1), CaptureFixture::interface("Line In", 2)});
    const auto id = fixture.mixer.addDevice("USB Mic", FakeMixerSystem::withMaster(1, 0.6f),
                                            FakeMixerSystem::withMaster(2, 0.9f));
    auto& manager = *fixture.manager;
    ASSERT_TRUE(manager.setParameters(0, 1, kRate));
    auto* control = manager.getVolumeControl();
    ASSERT_NE(control, nullptr);
    EXPECT_FLOAT_EQ(control->getVolume(), 0.6f); // the input side, not the output
    control->setListener([](float, bool) {});
    EXPECT_EQ(fixture.mixer.getNumWatches(id, ovrin::audio::MixerScope::input), 1);

    ASSERT_TRUE(manager.setParameters(1, 2, kRate)); // no volume element for this one
    EXPECT_EQ(manager.getVolumeControl(), nullptr);
    EXPECT_EQ(fixture.mixer.getNumWatches(id, ovrin::audio::MixerScope::input), 0);
}
} // namespace
} // namespace velumo::test
