#pragma once

// Helpers shared by the second-generation device tests: filter-set texts, a plug-in settings file
// and the device's last error as a string.
#include "PluginSettings.h"

#include <velumo_io/Device.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace endpoint_device_test
{

/** A filter set with one short FIR filter at 48 kHz for each channel number (1-based). */
inline std::string smallSet(const std::string& name, const std::vector<int>& numbers,
                            const std::string& gain = "-2")
{
    std::ostringstream xml;
    xml << "<Ovrin><Mera ProjectName=\"" << name << "\" Technology=\"FIR\" ChannelCount=\"" << numbers.size()
        << "\">";
    for (const int number : numbers)
        xml << "<Channel Name=\"C" << number << "\" Number=\"" << number << "\" GaindB=\"" << gain
            << "\"><Coefficients Topology=\"FIR\" Fs=\"48000\"><FIR NbrOfTaps=\"4\"><taps>[1 0.5 0.25 0 "
               "]</taps>"
               "</FIR></Coefficients></Channel>";
    xml << "</Mera></Ovrin>";
    return xml.str();
}

/** A settings file of the plug-in with the given values. */
class SettingsFile
{
public:
    SettingsFile() : SettingsFile(std::vector<std::pair<std::string, std::string>>{}) {}
    explicit SettingsFile(const std::vector<std::pair<std::string, std::string>>& values)
    {
        static std::atomic<int> counter{0};
        path = std::filesystem::temp_directory_path() /
               ("halvex-v2-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".settings");
        std::ofstream out(path);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n";
        for (const auto& [key, value] : values)
            out << "  <VALUE name=\"" << key << "\" val=\"" << value << "\"/>\n";
        out << "</PROPERTIES>\n";
        out.close();
        settings = std::make_unique<ovrinio::PluginSettings>(juce::File(path.string()));
    }
    ~SettingsFile()
    {
        settings.reset();
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    const ovrinio::PluginSettings& get() const { return *settings; }

private:
    std::filesystem::path path;
    std::unique_ptr<ovrinio::PluginSettings> settings;
};

inline std::string lastError(const velumo_io::Device& device)
{
    char buffer[512] = {};
    device.getLastErrorMessage(buffer, sizeof buffer);
    return buffer;
}

} // namespace endpoint_device_test
