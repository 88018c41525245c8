#pragma once

#include <filesystem>
#include <vector>

namespace simroom::cli
{

/** Writes signals (one per channel, padded to the longest) as a 32-bit float WAV file through
    JUCE's writer. The file appears complete or not at all: it is written beside the target and
    renamed. Throws std::runtime_error. */
void writeWav(const std::filesystem::path& file, const std::vector<std::vector<float>>& channels,
              double sampleRate);

/** Reads every channel of a WAV (or other JUCE-readable) file. Throws std::runtime_error. */
std::vector<std::vector<float>> readAudioFile(const std::filesystem::path& file, double& sampleRate);

} // namespace simroom::cli
