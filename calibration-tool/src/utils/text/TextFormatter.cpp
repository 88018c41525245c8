/*
 * Replaces placeholders by number; the other overloads turn their value into a juce::String and
 * pass it to the first.
 */
#include "utils/text/TextFormatter.h"

TextFormatter& TextFormatter::arg(const juce::String& value)
{
    text = text.replace("{" + juce::String(next) + "}", value, false);
    ++next;
    return *this;
}

TextFormatter& TextFormatter::arg(const char* value)
{
    juce::String latin1;
    // A null pointer counts as empty text. Unsigned bytes keep 0xe9 at 233 rather than a negative
    // number.
    if (value != nullptr)
        for (auto* p = reinterpret_cast<const unsigned char*>(value); *p != 0; ++p)
            latin1 += static_cast<juce::juce_wchar>(*p);
    return arg(latin1);
}

TextFormatter& TextFormatter::arg(unsigned value)
{
    return arg(juce::String(value));
}
