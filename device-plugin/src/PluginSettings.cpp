/*
 * Serves lookups from a JUCE properties file, testing for the key first so that a key with empty
 * text is told apart from an absent one.
 */
#include "PluginSettings.h"

namespace ovrinio
{
namespace
{
juce::PropertiesFile::Options readOnlyOptions()
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.ignoreCaseOfKeyNames = false;
    // Stops any write to the file, even on destruction; the negative delay below also turns off
    // the save timer.
    options.doNotSave = true;
    options.millisecondsBeforeSaving = -1;
    return options;
}
} // namespace

PluginSettings::PluginSettings(const juce::File& file)
    : settingsFile(file), properties(std::make_unique<juce::PropertiesFile>(file, readOnlyOptions()))
{
}

PluginSettings::~PluginSettings() = default;

juce::File PluginSettings::fileBeside(const juce::File& library)
{
    // Without this test, an empty reference would yield a file named just ".settings".
    if (library == juce::File())
        return {};
    // Only the last extension is replaced: "a.2.so" gives "a.2.settings".
    return library.getSiblingFile(library.getFileNameWithoutExtension() + ".settings");
}

bool PluginSettings::containsKey(const char* key) const
{
    return properties->containsKey(juce::String::fromUTF8(key));
}

std::string PluginSettings::getText(const char* key, const std::string& fallback) const
{
    if (!containsKey(key))
        return fallback;
    return properties->getValue(juce::String::fromUTF8(key)).toStdString();
}

std::optional<std::string> PluginSettings::find_text(std::string_view key) const
{
    // A string_view need not end in a terminator, which containsKey() and getText() rely on, hence
    // the copy.
    const std::string name(key);
    if (!containsKey(name.c_str()))
        return std::nullopt;
    return getText(name.c_str(), {});
}

} // namespace ovrinio
