#pragma once

#include <juce_core/juce_core.h>

/** Most characters of another program's text (a service's reply, a processor's or a device's name or
    error text) that a log line or a message quotes. */
inline constexpr int maxQuotedPeerChars = 300;

/**
    Another program's text as a log line or a message may quote it: the text itself when it has at most
    maxQuotedPeerChars characters; otherwise its first maxQuotedPeerChars characters followed by
    "... (N characters)". Any thread.
*/
juce::String quotePeerText(const juce::String& text);

/** The same for UTF-8 text of a C interface; a null text is empty. */
juce::String quotePeerText(const char* utf8);
