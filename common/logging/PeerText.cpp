/*
 * Caps quoted text by character count; the UTF-8 overload decodes first, then delegates.
 */
#include "logging/PeerText.h"

juce::String quotePeerText(const juce::String& text)
{
    const int length = text.length();
    if (length <= maxQuotedPeerChars)
        return text;
    // The suffix comes on top of the limit: 301 characters yield 320.
    return text.substring(0, maxQuotedPeerChars) + "... (" + juce::String(length) + " characters)";
}

juce::String quotePeerText(const char* utf8)
{
    return utf8 != nullptr ? quotePeerText(juce::String::fromUTF8(utf8)) : juce::String();
}
