#pragma once

// Helpers shared by the second-generation device tests: filter-set texts, a plug-in settings file
// and the device's last error as a string.
#include "PluginSettings.h"
#include "tests/PluginSettingsFile.h"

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

using plugintest::SettingsFile;

inline std::string lastError(const velumo_io::Device& device)
{
    char buffer[512] = {};
    device.getLastErrorMessage(buffer, sizeof buffer);
    return buffer;
}

} // namespace endpoint_device_test
