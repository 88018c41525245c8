#pragma once

#include "dsp/toolbox/ToolboxTypes.h"

#include <juce_core/juce_core.h>

namespace ovrin
{
/** The averaged results of one channel over all measurement positions. Reference counted; owns the
    vectors' items. */
class ChannelData : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<ChannelData>;

    ChannelData() = default;
    ~ChannelData() override;

    ovrintoolbox::Vector<float> avgImpResp;
    /** dB, fftLength / 2 + 1 values. */
    ovrintoolbox::Vector<float> avgSpectrum;
    ovrintoolbox::Vector<float> avgQVImpResp;
    ovrintoolbox::Vector<float> avgQVSpectrum;
    float gainCorrection_dB = 0.0f;
    float delayCorrection_ms = 0.0f;
    float gainOverride_dB = 0.0f;
    float delayOverride_ms = 0.0f;

    JUCE_DECLARE_NON_COPYABLE(ChannelData)
};
} // namespace ovrin
