/*
 * Holds the steps of the block build that need no record type: an exact-case parameter lookup, the
 * text for a refused channel, and the latency, which takes its value through that lookup.
 */
#include "DualRateDesign.h"

namespace ovrin::topology
{

std::optional<juce::String> exactParameter(const juce::StringPairArray& parameters, const juce::String& key)
{
    // StringPairArray's own lookup ignores case by default, so the keys are compared here with
    // String's case-sensitive ==.
    const juce::StringArray& keys = parameters.getAllKeys();
    for (int i = 0; i < keys.size(); ++i)
        if (keys[i] == key)
            return parameters.getAllValues()[i];
    return std::nullopt;
}

juce::String dualRateCutText(const juce::String& channelName, unsigned physicalIndex, uint32_t fs, int taps,
                             const DualRateTaps& split)
{
    return "OVFIR: channel '" + channelName + "' (output " + juce::String(physicalIndex) + ") at " +
           juce::String(fs) + " Hz peaks too late for the device's " + juce::String(taps) +
           " high-rate taps: its high band needs them from sample " + juce::String(split.freeStart) +
           ", the device takes them from sample " + juce::String(split.start) +
           " at the latest, and would play the filter cut off above about 1 kHz";
}

float dualRateLatencyMs(const juce::StringPairArray& parameters, uint32_t fs)
{
    if (fs == 0)
        return 0.0f;
    // Widened to 64 bits so that the product with 1000 cannot overflow; 480 at 48000 Hz gives 10
    // ms, and text without a leading number counts as 0.
    if (const auto latency = exactParameter(parameters, "latency"))
        return static_cast<float>(static_cast<int64_t>(std::atoi(latency->toRawUTF8())) * 1000) /
               static_cast<float>(fs);
    return 256000.0f / static_cast<float>(fs);
}

} // namespace ovrin::topology
