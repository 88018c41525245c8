/*
 * Writes a small XML properties file and opens it as plug-in settings, so that a test can hand
 * settings with chosen values to the code it exercises. The file is complete before the settings
 * object is made, and the settings object goes before the file does. The reference from get() is
 * valid as long as the owning object lives.
 */
#pragma once

#include "PluginSettings.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace plugintest
{
/** A settings file of the plug-in with the given values, in the temporary folder; removed with the
    object. */
class SettingsFile
{
public:
    SettingsFile() : SettingsFile(std::vector<std::pair<std::string, std::string>>{}) {}
    explicit SettingsFile(const std::vector<std::pair<std::string, std::string>>& values)
    {
        // Shared by the objects of one process. Together with the process id it keeps names apart,
        // both within a test run and between runs going on side by side.
        static std::atomic<int> counter{0};
        path = std::filesystem::temp_directory_path() / ("halvex-plugin-" + std::to_string(::getpid()) + "-" +
                                                         std::to_string(counter++) + ".settings");
        std::ofstream out(path);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n";
        for (const auto& [key, value] : values)
            out << "  <VALUE name=\"" << key << "\" val=\"" << value << "\"/>\n";
        out << "</PROPERTIES>\n";
        // Closing flushes the text to disk; the settings object opened next would otherwise find a
        // partial file.
        out.close();
        settings = std::make_unique<ovrinio::PluginSettings>(juce::File(path.string()));
    }
    ~SettingsFile()
    {
        settings.reset();
        // With an error code the removal reports failure without throwing, which a destructor must
        // not do.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    const ovrinio::PluginSettings& get() const { return *settings; }

private:
    std::filesystem::path path;
    std::unique_ptr<ovrinio::PluginSettings> settings;
};
} // namespace plugintest
