/*
 * Cuts text at ";" and each token at "=", keeping tokens that give exactly two parts: "Delay=48;x"
 * yields one pair.
 */
#include "ParseString.h"

namespace utility::text
{

juce::StringPairArray parseString(const juce::String& text)
{
    juce::StringPairArray pairs(true);
    juce::StringArray tokens;
    tokens.addTokens(text, ";", "");
    for (const auto& token : tokens)
    {
        juce::StringArray parts;
        parts.addTokens(token, "=", "");
        if (parts.size() == 2)
            pairs.set(parts[0], parts[1]);
    }
    return pairs;
}

} // namespace utility::text
