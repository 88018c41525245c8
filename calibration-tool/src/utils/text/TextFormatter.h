#pragma once

#include <juce_core/juce_core.h>

/**
    Fills numbered placeholders "{1}", "{2}", ... of a text, one argument per call:

        TextFormatter (translate ("FDI04")).arg (deviceName).text

    Each arg replaces every occurrence of the next placeholder and moves on to the next number; a
    placeholder without an argument stays visible, an argument without a placeholder changes nothing.
*/
class TextFormatter
{
public:
    explicit TextFormatter(juce::String textToFill) : text(std::move(textToFill)) {}

    /** Fills the next placeholder with the given text. */
    TextFormatter& arg(const juce::String& value);

    /** Fills the next placeholder with a zero-terminated byte string, each byte one character (0-255). */
    TextFormatter& arg(const char* value);

    /** Fills the next placeholder with the number in plain decimal digits. */
    TextFormatter& arg(unsigned value);

    /** The text being completed. */
    juce::String text;

    /** Number of the placeholder the next arg fills; starts at 1. */
    std::uint32_t next = 1;
};
