#pragma once

#include "simroom/SpeakerLayout.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace simroom
{

/** The measurement microphone and its preamplifier. */
struct MicrophoneSettings
{
    /** An ideal capsule: no frequency response deviation and no sensitivity error. */
    bool flatResponse = false;

    /** Level of the capsule's output for a sound pressure of 1.0 (the direct sound of a full-scale
        signal through an ideal loudspeaker 1 m away), in dB: -20 puts a measurement sweep at
        comfortable recording levels with room to spare below full scale. */
    double sensitivityDb = -20.0;

    /** RMS level of the microphone's self-noise in dB relative to full scale, before the input gain.
        At or below -200 there is no noise at all. */
    double selfNoiseDbfs = -100.0;

    /** Gain of the input stage in dB; it raises signal and self-noise alike. */
    double inputGainDb = 0.0;

    /** Full scale of the converter: recorded samples are clipped to +-clipLevel. */
    double clipLevel = 1.0;
};

/** What happens to a capture block the recording chain loses. */
enum class DropMode
{
    Silence, ///< the block is delivered as digital silence
    Skip     ///< the block is missing: later samples move up to take its place
};

/** The path from the microphone to the recorded samples. */
struct RecordingChainSettings
{
    /** Extra latency of the capture path in samples, on top of the sound's flight time. */
    int extraLatencySamples = 0;

    /** Error of the capture clock against the playback clock in parts per million. A positive error
        means the capture clock runs fast: a played second yields 1 + ppm * 1e-6 seconds of
        recorded samples. Limited to +-1000. */
    double clockErrorPpm = 0.0;

    /** Size of the capture blocks that droppedBlocks counts in, in recorded samples. */
    int blockSize = 512;

    /** Indices of capture blocks that are lost (block i covers recorded samples
        [i * blockSize, (i + 1) * blockSize) counted as the converter produced them). */
    std::vector<std::int64_t> droppedBlocks;

    DropMode dropMode = DropMode::Silence;
};

/** Everything that chooses a simulated listening room. The same settings, seed included, always
    give the same room and the same recordings. */
struct RoomSettings
{
    /** Chooses the room's dimensions, materials, loudspeaker and microphone details, the exact
        loudspeaker and listening positions and every noise signal. */
    std::uint64_t seed = 1;

    SpeakerLayout layout = SpeakerLayout::Stereo;

    /** Number of listening positions: the main position and up to eight around it (1 to 9). */
    int numListeningPositions = 9;

    /** Distance between neighbouring listening positions in metres (0.1 to 0.5). */
    double positionSpacingMetres = 0.3;

    /** The output channel whose loudspeaker is wired with inverted polarity, if any. */
    std::optional<int> invertedChannel;

    /** Two-way full-range loudspeakers (woofer and tweeter behind a crossover drawn from the seed,
        1.6 to 2.6 kHz), whose direct sound carries the crossover's excess phase; otherwise every
        loudspeaker is minimum-phase. The subwoofer stays a single driver. Every other choice of the
        room stays as it is. */
    bool twoWayLoudspeakers = false;

    MicrophoneSettings microphone;
    RecordingChainSettings recording;

    /** Throws std::invalid_argument naming the first setting that is out of range. */
    void validate() const;
};

} // namespace simroom
