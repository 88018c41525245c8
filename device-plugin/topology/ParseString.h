#pragma once

#include <juce_core/juce_core.h>

namespace utility::text
{

/** Splits key=value pairs joined by ";" into pairs whose keys ignore case. Tokens without "=" or
    with more than one are dropped; nothing is trimmed. A repeated key (in any case) keeps its
    first spelling and place and takes the later value. Any thread. */
juce::StringPairArray parseString(const juce::String& text);

} // namespace utility::text
