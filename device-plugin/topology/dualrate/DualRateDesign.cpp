#include "DualRateDesign.h"

namespace ovrin::topology
{

std::optional<juce::String> exactParameter(const juce::StringPairArray& parameters, const juce::String& key)
{
    const juce::StringArray& keys = parameters.getAllKeys();
    for (int i = 0; i < keys.size(); ++i)
        if (keys[i] == key)
            return parameters.getAllValues()[i];
    return std::nullopt;
}

float dualRateLatencyMs(const juce::StringPairArray& parameters, uint32_t fs)
{
    if (fs == 0)
        return 0.0f;
    if (const auto latency = exactParameter(parameters, "latency"))
        return static_cast<float>(static_cast<int64_t>(std::atoi(latency->toRawUTF8())) * 1000) /
               static_cast<float>(fs);
    return 256000.0f / static_cast<float>(fs);
}

} // namespace ovrin::topology
