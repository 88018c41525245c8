#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

/** "[v1 v2 ...]" with each value written like a standard stream writes a float with precision 9
    (e.g. "[1 2.5 0.100000001]"); the empty text when count is 0. Any thread. */
juce::String formatFloatArray(const float* values, std::size_t count);

/**
    Writes a diagnostic text file "<name>.txt" (the extension of name replaced) into the Wav folder:
    one value per line with six significant digits, each line ended by CR LF, replacing an older file
    of that name. Stops silently when the file cannot be opened. Any thread.
*/
void dumpFloatsToTextFile(const juce::String& name, const float* values, std::size_t count);
