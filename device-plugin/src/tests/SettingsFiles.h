#pragma once

// Settings files of the plug-in library written the way JUCE writes properties files.

#include <juce_core/juce_core.h>

#include <map>
#include <string>

namespace ovrinio::testing
{

inline void writeSettings(const juce::File& file, const std::map<std::string, std::string>& values)
{
    juce::XmlElement root("PROPERTIES");
    for (const auto& [key, value] : values)
    {
        auto* entry = root.createNewChildElement("VALUE");
        entry->setAttribute("name", juce::String::fromUTF8(key.c_str()));
        entry->setAttribute("val", juce::String::fromUTF8(value.c_str()));
    }
    file.getParentDirectory().createDirectory();
    root.writeTo(file);
}

/** A folder of its own under the temporary folder, removed when the object goes. */
class TemporaryFolder
{
public:
    explicit TemporaryFolder(const std::string& name)
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile(juce::String(name) + "-" + juce::String(juce::Time::currentTimeMillis()) +
                                   "-" + juce::String(juce::Random::getSystemRandom().nextInt())))
    {
        folder.createDirectory();
    }
    ~TemporaryFolder() { folder.deleteRecursively(); }
    const juce::File& get() const { return folder; }

private:
    juce::File folder;
};

} // namespace ovrinio::testing
