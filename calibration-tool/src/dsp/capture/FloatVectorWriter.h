#pragma once

#include "model/records/CaptureData.h"

#include <juce_audio_formats/juce_audio_formats.h>

/**
    The audio writer of a measurement capture ("RawFloat"): copies the microphone samples the
    capture manager hands it into a CaptureData whose block was allocated, with its exact length,
    before the capture started. Mono, 32-bit float, no output stream.

    Construct it on the message thread; the capture manager then owns it, calls write on its audio
    thread and deletes it when the capture ends or is stopped. write never allocates, locks or logs.
    The target stays alive for as long as the writer holds it.
*/
class FloatVectorWriter : public juce::AudioFormatWriter
{
public:
    /** captureRate is the capture sample rate in Hz; target holds the block to fill. */
    FloatVectorWriter(double captureRate, ovrin::CaptureData::Ptr target);
    ~FloatVectorWriter() override;

    /** Copies min(numSamples, free room) floats of the first channel (the data are floats, handed
        over as int pointers as juce::AudioFormatWriter does for floating-point writers) and
        advances the position. True exactly when at least one sample was copied: false once the
        buffer is full, for a missing channel or for numSamples <= 0. Audio thread. */
    bool write(const int** samplesToWrite, int numSamples) override;

    /** Index of the next sample to fill (the number written so far). */
    int getPosition() const noexcept { return position; }

    /** The buffer being filled. */
    const ovrin::CaptureData::Ptr& getTarget() const noexcept { return target; }

private:
    ovrin::CaptureData::Ptr target;
    int position = 0;

    JUCE_DECLARE_NON_COPYABLE(FloatVectorWriter)
};
