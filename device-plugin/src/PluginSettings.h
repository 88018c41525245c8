#pragma once

#include "client_settings.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <optional>
#include <string>

namespace ovrinio
{

/** The plug-in library's settings: a JUCE properties file (XML) beside the library, opened
    read-only with case-sensitive keys. A missing or unreadable file reads as empty, so every key
    takes its default. Read from the scanning thread; never written. */
class PluginSettings : public ovi::client::settings_source
{
public:
    /** Opens `file`; an empty file reference gives empty settings. */
    explicit PluginSettings(const juce::File& file);
    ~PluginSettings() override;

    /** The settings file of a library file: its name up to the last "." followed by ".settings",
        in the same folder; an empty reference for an empty one. */
    static juce::File fileBeside(const juce::File& library);

    bool containsKey(const char* key) const;
    /** The text under key, or fallback when the key is absent. */
    std::string getText(const char* key, const std::string& fallback) const;

    std::optional<std::string> find_text(std::string_view key) const override;

    const juce::File& file() const { return settingsFile; }
    /** All settings as a JUCE property set (the topology handlers read theirs from it). */
    const juce::PropertySet& propertySet() const { return *properties; }

private:
    juce::File settingsFile;
    std::unique_ptr<juce::PropertiesFile> properties;
};

} // namespace ovrinio
