/*
 * Checks room settings against fixed limits and throws std::invalid_argument for the first rule
 * that fails, so the message names one problem even when several exist. SimulatedRoom's
 * constructor runs these checks on its own copy of the settings.
 */
#include "simroom/RoomSettings.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace simroom
{
namespace
{
void require(bool condition, const char* message)
{
    if (!condition)
        throw std::invalid_argument(message);
}
} // namespace

void RoomSettings::validate() const
{
    const int numChannels = static_cast<int>(channelsOf(layout).size());
    require(numListeningPositions >= 1 && numListeningPositions <= 9,
            "the number of listening positions must be 1 to 9");
    // A NaN fails both comparisons and is rejected here without a separate isfinite test.
    require(positionSpacingMetres >= 0.1 && positionSpacingMetres <= 0.5,
            "the listening position spacing must be 0.1 to 0.5 m");
    // An unset channel passes. The upper limit follows the layout: stereo has two channels, so 0
    // and 1 pass and 2 throws.
    require(!invertedChannel || (*invertedChannel >= 0 && *invertedChannel < numChannels),
            "the inverted channel is not a channel of the layout");
    require(std::isfinite(microphone.sensitivityDb) && std::abs(microphone.sensitivityDb) <= 120.0,
            "the microphone sensitivity must lie within +-120 dB");
    require(std::isfinite(microphone.selfNoiseDbfs), "the microphone self-noise must be a finite level");
    require(std::isfinite(microphone.inputGainDb) && std::abs(microphone.inputGainDb) <= 120.0,
            "the input gain must lie within +-120 dB");
    require(microphone.clipLevel > 0.0 && std::isfinite(microphone.clipLevel),
            "the clip level must be positive");
    require(recording.extraLatencySamples >= 0 && recording.extraLatencySamples <= 10'000'000,
            "the extra latency must be 0 to 10000000 samples");
    require(std::isfinite(recording.clockErrorPpm) && std::abs(recording.clockErrorPpm) <= 1000.0,
            "the clock error must lie within +-1000 ppm");
    require(recording.blockSize >= 1 && recording.blockSize <= 1 << 20,
            "the capture block size must be 1 to 1048576");
    // Indices may repeat, come in any order or lie past the end of a recording; only negative ones
    // are refused.
    for (const auto block : recording.droppedBlocks)
        require(block >= 0, "dropped block indices must not be negative");
}

} // namespace simroom
