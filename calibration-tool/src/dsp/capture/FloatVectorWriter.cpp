/*
 * Appends mono float blocks to a buffer that already exists: each write copies what still fits
 * behind the current position and moves that position on, so consecutive blocks lie end to end.
 */
#include "dsp/capture/FloatVectorWriter.h"

#include <algorithm>
#include <cstring>

FloatVectorWriter::FloatVectorWriter(double captureRate, ovrin::CaptureData::Ptr targetBuffer)
    : juce::AudioFormatWriter(nullptr, "RawFloat", captureRate, 1u, 32u), target(std::move(targetBuffer))
{
    usesFloatingPointData = true;
}

FloatVectorWriter::~FloatVectorWriter() = default;

bool FloatVectorWriter::write(const int** samplesToWrite, int numSamples)
{
    if (target == nullptr || target->samples == nullptr || samplesToWrite == nullptr ||
        samplesToWrite[0] == nullptr || numSamples <= 0)
        return false;
    // With a count of 1000 and 600 samples written, room is 400, so a block of 600 is cut to 400;
    // the next call finds room 0 and is refused.
    const int room = std::max(target->count - position, 0);
    const int take = std::min(numSamples, room);
    if (take <= 0)
        return false;
    std::memcpy(target->samples + position, samplesToWrite[0], static_cast<size_t>(take) * sizeof(float));
    position += take;
    return true;
}
