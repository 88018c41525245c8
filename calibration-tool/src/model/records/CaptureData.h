#pragma once

#include "dsp/toolbox/ClipCount.h"

#include <juce_core/juce_core.h>

namespace ovrin
{
/** The recording of one measurement run: mono 32-bit float microphone samples at the capture rate,
    in a block from otb_alloc. Shared by the measurement, the capture writer and the DSP jobs through
    reference-counted pointers; the owner of the run allocates the block and sets count. */
class CaptureData : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<CaptureData>;

    CaptureData() = default;
    /** Frees the samples with otb_free. */
    ~CaptureData() override;

    int count = 0;
    float* samples = nullptr;
    /** The input converter's clipped samples in the recording, counted before any software gain: a
        gain below unity would hide them from a check of the samples. */
    ovrintoolbox::ClipCount inputClipping;

    JUCE_DECLARE_NON_COPYABLE(CaptureData)
};
} // namespace ovrin
