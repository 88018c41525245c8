#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

/** The installation's configuration: values the program must not carry in its code (keys, key
    material, enciphered texts, service locations), read from the text file "velumo.conf" beside
    the executable. One "name=value" pair a line; blank lines and lines starting with "#" are
    ignored; the value runs to the end of the line, trimmed.

    Read lazily on first use; safe from any thread. Tests point it at their own file. */
class AppConfiguration
{
public:
    /** The file name looked for beside the executable. */
    static constexpr const char* fileName = "velumo.conf";

    /** The value of name, or the empty text when the file or the name is missing. */
    static juce::String get(const juce::String& name);

    /** Uses file from now on instead of the file beside the executable (for tests and tools). */
    static void useFile(const juce::File& file);

    /** The file in use (read or not). */
    static juce::File getFile();

    /** Parses the text of a configuration file. */
    static juce::StringPairArray parse(const juce::String& text);

private:
    static AppConfiguration& shared();
    void loadIfNeeded();

    std::mutex mutex;
    juce::File file;
    juce::StringPairArray values;
    bool loaded = false;
};
