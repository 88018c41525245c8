/*
 * A background thread stands in for an audio device and the room around it, one block at a time.
 * Each pass lets the playback pick up or drop a stimulus, pulls a rendered block with that
 * playback as the source, applies converter gain and clipping, and delivers the result to the fake
 * device as captured input. Only then may the playback report the stimulus as finished. The play
 * position ties these steps together: negative means idle, otherwise it counts samples through the
 * whole channel sequence.
 */
#include "dsp/measurement/tests/MeasurementRig.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace measurementtest
{
RoomPlayback::RoomPlayback(velumo_io::testing::FakeDevice& fakeDevice, const CaptureManager& captureManager)
    : device(fakeDevice), capture(captureManager)
{
}

void RoomPlayback::beforeBlock(std::int64_t recordedSoFar)
{
    const bool hasWriter = capture.getWriter() != nullptr;
    if (hasWriter && !writerSeen)
        recordedAtCaptureStart = lastBlockStart; // the previous block handed the writer its first samples
    writerSeen = hasWriter;
    lastBlockStart = recordedSoFar;

    // A stop seen here leaves the completed count alone; only afterBlock raises it, once the
    // sequence has run out.
    if (position.load() >= 0)
    {
        if (!device.isStimulusPlaying())
            position = -1; // stopped by the host
        return;
    }
    if (device.isStimulusPlaying() && capture.isCapturing())
    {
        period = device.lastStimulusSamples();
        sequence = device.lastStimulusChannels();
        // With either one empty the total length would be 0, and afterBlock would count a
        // completed run without a sample played.
        if (!period.empty() && !sequence.empty())
        {
            latencyLeft = outputLatency.load();
            position = 0;
        }
    }
}

void RoomPlayback::afterBlock()
{
    const auto total = static_cast<std::int64_t>(period.size() * sequence.size());
    if (position.load() >= 0 && position.load() >= total)
    {
        position = -1;
        ++completed;
        device.completeStimulus();
    }
}

void RoomPlayback::readPlayed(float* const* channels, int numChannels, int numSamples) noexcept
{
    for (int c = 0; c < numChannels; ++c)
        std::fill(channels[c], channels[c] + numSamples, 0.0f);
    auto p = position.load();
    if (p >= 0)
    {
        const auto periodLength = static_cast<std::int64_t>(period.size());
        const auto total = periodLength * static_cast<std::int64_t>(sequence.size());
        // Output latency is used up across blocks: 700 samples with blocks of 512 silence the
        // first block and 188 samples of the second, so sound starts 700 samples after the run
        // began.
        const auto silent = static_cast<int>(std::min<std::int64_t>(latencyLeft, numSamples));
        latencyLeft -= silent;
        if (p == 0 && silent < numSamples)
            playedAtStart = played + silent;
        for (int i = silent; i < numSamples && p < total; ++i, ++p)
        {
            // Each sequence entry plays one full period: with a period of 1000, position 2500 is
            // sample 500 of the third entry. A channel the caller has no buffer for stays silent
            // but still takes its time.
            const auto channel = static_cast<int>(sequence[static_cast<std::size_t>(p / periodLength)]);
            if (channel < numChannels)
                channels[channel][i] = period[static_cast<std::size_t>(p % periodLength)];
        }
        position = p;
    }
    played += numSamples;
}

// The thread starts in the initialiser list and members initialise in declaration order, so what
// run() reads must be declared before it.
DeviceCapturePlayer::DeviceCapturePlayer(velumo_io::testing::FakeDevice& fakeDevice,
                                         simroom::StreamingRenderer& roomRenderer, RoomPlayback& roomPlayback,
                                         int block)
    : device(fakeDevice), renderer(roomRenderer), playback(roomPlayback), blockSize(block),
      thread([this] { run(); })
{
}

DeviceCapturePlayer::~DeviceCapturePlayer()
{
    shouldExit = true;
    thread.join();
}

void DeviceCapturePlayer::run()
{
    std::vector<float> block(static_cast<std::size_t>(blockSize));
    while (!shouldExit)
    {
        if (stallWhileActive && playback.isActive() && device.isStimulusPlaying())
        {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            continue;
        }
        playback.beforeBlock(recorded.load());
        renderer.pull(playback, block.data(), blockSize);
        const float gain = converterGain.load();
        // Read before afterBlock can end the run, so the last block still counts towards peak and
        // clipping.
        const bool active = playback.isActive();
        // Where this block lies in a capture: the capture manager takes a queued start before it.
        const auto& capture = playback.captureManager();
        const bool capturing = capture.isCapturing();
        const auto incoming = capturing && capture.getWriter() != nullptr
                                  ? static_cast<std::int64_t>(capture.getCapturedFrames())
                                  : 0;
        for (std::size_t k = 0; k < block.size(); ++k)
        {
            auto& sample = block[k];
            // With 768 frames captured and a limit of 1000, the first 232 samples of this block
            // are forced to full scale. Forced samples skip the peak and clip statistics.
            const bool overloaded = capturing
                                        ? incoming + static_cast<std::int64_t>(k) < clippedIncoming.load()
                                        : clipUntilCapture.load();
            if (overloaded)
            {
                sample = 1.0f;
                continue;
            }
            const float converted = std::clamp(sample * gain, -1.0f, 1.0f);
            if (active)
            {
                // The peak is taken before gain, so it shows the level in the room and can exceed
                // 1.
                peakWhileActive = std::max(peakWhileActive.load(), std::fabs(sample));
                if (converted != sample * gain)
                    ++converterClipped;
            }
            sample = converted;
        }
        device.deliverCapture(block.data(), static_cast<unsigned int>(blockSize));
        recorded += blockSize;
        playback.afterBlock();
        // Between sequences a device streams on, more slowly than while a measurement records.
        if (!playback.isActive())
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}
} // namespace measurementtest
