#pragma once

#include "ClockDriftResampler.h"
#include "simroom/DeterministicRandom.h"
#include "simroom/RoomSettings.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace simroom
{

/** The recording chain after the microphone capsule: the capture clock (clock error), extra
    latency, self-noise, input gain, clipping at full scale and dropped blocks, in that order.

    It takes the capsule's output in the playback clock, one sample at a time, and yields recorded
    samples. The offline and the streaming renderer share it, so both produce the same samples.
    No allocation after construction. One thread at a time. */
class CaptureChain
{
public:
    CaptureChain(const MicrophoneSettings& microphone, const RecordingChainSettings& recording,
                 std::uint64_t noiseSeed);

    /** Takes the next played-clock sample and writes 0, 1 or 2 recorded samples to out; returns
        how many. */
    int push(float sample, float* out) noexcept;

    /** Upper bound on what push() yields for `numPlayed` samples. */
    int getMaxRecordedSamples(int numPlayed) const noexcept;

    /** Played samples still needed before `numRecorded` more converter samples exist (dropped ones
        included). */
    std::int64_t playedSamplesNeededFor(std::int64_t numRecorded) const noexcept;

    /** Converter samples made so far, delivered or dropped. */
    std::int64_t getConvertedCount() const noexcept { return convertedCount; }

    /** Converter samples from this index on are discarded (the offline renderer's end). */
    void setConversionLimit(std::int64_t limit) noexcept { conversionLimit = limit; }

    void setInputGainDb(double gainDb) noexcept;

    /** Recording ratio: recorded samples per played sample. */
    double getClockRatio() const noexcept { return clockRatio; }

    void reset() noexcept;

private:
    void convert(float sample, float* out, int& produced) noexcept;
    bool isDropped(std::int64_t convertedIndex) noexcept;

    double clockRatio;
    std::optional<ClockDriftResampler> resampler; // none when the clocks agree
    std::vector<float> latencyLine;
    std::size_t latencyIndex = 0;
    double noiseLevel;
    double gain = 1.0;
    double clipLevel;
    std::vector<std::int64_t> droppedBlocks; // sorted, unique
    std::size_t nextDrop = 0;
    int blockSize;
    DropMode dropMode;
    std::uint64_t noiseSeed;
    DeterministicRandom noise;
    std::int64_t convertedCount = 0;
    std::int64_t conversionLimit = std::numeric_limits<std::int64_t>::max();
};

} // namespace simroom
