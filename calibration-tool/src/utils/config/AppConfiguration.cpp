/*
 * Looks up settings in a name=value file held by one shared object. Each public accessor of that
 * object takes its mutex and then loads the file if needed; the loader itself does not lock, so it
 * must be called with the mutex held.
 */
#include "utils/config/AppConfiguration.h"

AppConfiguration& AppConfiguration::shared()
{
    static AppConfiguration configuration;
    return configuration;
}

void AppConfiguration::loadIfNeeded()
{
    if (loaded)
        return;
    if (file == juce::File())
        file = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getSiblingFile(fileName);
    // A missing file counts as loaded with no values, so it is not looked for again until useFile
    // is called.
    values = file.existsAsFile() ? parse(file.loadFileAsString()) : juce::StringPairArray(false);
    loaded = true;
}

juce::String AppConfiguration::get(const juce::String& name)
{
    auto& self = shared();
    std::lock_guard<std::mutex> lock(self.mutex);
    self.loadIfNeeded();
    return self.values[name];
}

void AppConfiguration::useFile(const juce::File& newFile)
{
    auto& self = shared();
    std::lock_guard<std::mutex> lock(self.mutex);
    self.file = newFile;
    // Makes the next access read the new file and replace the old values.
    self.loaded = false;
}

juce::File AppConfiguration::getFile()
{
    auto& self = shared();
    std::lock_guard<std::mutex> lock(self.mutex);
    self.loadIfNeeded();
    return self.file;
}

juce::StringPairArray AppConfiguration::parse(const juce::String& text)
{
    juce::StringPairArray result(false); // names are case-sensitive
    juce::StringArray lines;
    lines.addLines(text);
    for (const auto& rawLine : lines)
    {
        const auto line = rawLine.trim();
        if (line.isEmpty() || line.startsWithChar('#') || !line.containsChar('='))
            continue;
        // Only the first "=" separates: "k = ab==" gives "k" and "ab==", which keeps Base64
        // padding. A repeated name takes its last value.
        const auto name = line.upToFirstOccurrenceOf("=", false, false).trim();
        if (name.isNotEmpty())
            result.set(name, line.fromFirstOccurrenceOf("=", false, false).trim());
    }
    return result;
}
