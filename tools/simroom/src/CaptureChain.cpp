/*
 * Turns capsule samples into recorded samples, one played sample at a time. Each sample goes
 * through the optional clock resampler, which may hand on none, one or two, and each of those
 * passes delay, noise, gain and clipping before the drop decision. A running count of converted
 * samples ties drops and the end limit to the converter's timeline rather than to what was
 * delivered.
 */
#include "CaptureChain.h"

#include <algorithm>
#include <cmath>

namespace simroom
{

CaptureChain::CaptureChain(const MicrophoneSettings& microphone, const RecordingChainSettings& recording,
                           std::uint64_t seed)
    : clockRatio(1.0 + recording.clockErrorPpm * 1e-6),
      latencyLine(static_cast<std::size_t>(recording.extraLatencySamples), 0.0f),
      noiseLevel(microphone.selfNoiseDbfs <= -200.0 ? 0.0 : std::pow(10.0, microphone.selfNoiseDbfs / 20.0)),
      clipLevel(microphone.clipLevel), droppedBlocks(recording.droppedBlocks), blockSize(recording.blockSize),
      dropMode(recording.dropMode), noiseSeed(seed), noise(seed)
{
    // Equal clocks bypass the resampler altogether, and with it its wait for later played samples.
    if (recording.clockErrorPpm != 0.0)
        resampler.emplace(clockRatio);
    // isDropped() only ever moves forward through this list, so it must be in ascending order.
    std::sort(droppedBlocks.begin(), droppedBlocks.end());
    droppedBlocks.erase(std::unique(droppedBlocks.begin(), droppedBlocks.end()), droppedBlocks.end());
    setInputGainDb(microphone.inputGainDb);
}

void CaptureChain::setInputGainDb(double gainDb) noexcept
{
    gain = std::pow(10.0, gainDb / 20.0);
}

// Rewinds everything that depends on past samples and lifts the conversion limit, so a limit has
// to be set again afterwards. The input gain keeps its current value.
void CaptureChain::reset() noexcept
{
    if (resampler)
        resampler->reset();
    std::fill(latencyLine.begin(), latencyLine.end(), 0.0f);
    latencyIndex = 0;
    nextDrop = 0;
    noise = DeterministicRandom(noiseSeed);
    convertedCount = 0;
    conversionLimit = std::numeric_limits<std::int64_t>::max();
}

int CaptureChain::getMaxRecordedSamples(int numPlayed) const noexcept
{
    if (!resampler)
        return numPlayed;
    // For 512 played samples at +1000 ppm this is ceil(512.512) + 2 = 515. Drops in Skip mode can
    // only lower the real number.
    return static_cast<int>(std::ceil(numPlayed * clockRatio)) + 2;
}

std::int64_t CaptureChain::playedSamplesNeededFor(std::int64_t numRecorded) const noexcept
{
    return resampler ? resampler->playedSamplesNeededFor(numRecorded)
                     : std::max<std::int64_t>(0, numRecorded);
}

// Must be called with indices that never decrease, since the cursor does not go back until
// reset(). With a block size of 512, index 1030 lies in block 2.
bool CaptureChain::isDropped(std::int64_t convertedIndex) noexcept
{
    const std::int64_t block = convertedIndex / blockSize;
    while (nextDrop < droppedBlocks.size() && droppedBlocks[nextDrop] < block)
        ++nextDrop;
    return nextDrop < droppedBlocks.size() && droppedBlocks[nextDrop] == block;
}

void CaptureChain::convert(float sample, float* out, int& produced) noexcept
{
    if (!latencyLine.empty())
    {
        // The slot holds the sample from one line length ago; swapping takes it out and stores the
        // new one. The first outputs are the zeros the line was filled with, and they still
        // receive noise below.
        std::swap(sample, latencyLine[latencyIndex]);
        latencyIndex = (latencyIndex + 1) % latencyLine.size();
    }
    // Noise is drawn for every converted sample, so dropping blocks never shifts it.
    double value = sample;
    if (noiseLevel > 0.0)
        value += noiseLevel * noise.gaussian();
    // Noise is already added here, so the gain raises it too, and clipping acts on the sum.
    value = std::clamp(value * gain, -clipLevel, clipLevel);

    // Counts every sample, including those discarded by the limit or a drop, so block numbers stay
    // aligned with the converter.
    const std::int64_t index = convertedCount++;
    if (index >= conversionLimit)
        return;
    if (isDropped(index))
    {
        if (dropMode == DropMode::Silence)
            out[produced++] = 0.0f;
        return;
    }
    out[produced++] = static_cast<float>(value);
}

int CaptureChain::push(float sample, float* out) noexcept
{
    int produced = 0;
    if (!resampler)
    {
        convert(sample, out, produced);
        return produced;
    }
    float converted[2];
    const int count = resampler->push(sample, converted);
    for (int i = 0; i < count; ++i)
        convert(converted[i], out, produced);
    return produced;
}

} // namespace simroom
