// filterset-blocks: writes the data blocks the plug-in library sends to a first-generation unit for a
// filter-set document, one file per rate, so that what a device received can be compared byte for
// byte. The unit and its topology are those of the TCP device simulator for the layout. With
// --endpoint-config the library's second-generation download sends the set to an endpoint simulator
// of that configuration in this process, which keeps the filter data of each rate as the running
// simulator does.
#include "EndpointDownload.h"
#include "FilterDataDump.h"
#include "FilterSetXml.h"
#include "FilterSetsImpl.h"
#include "PluginSettings.h"
#include "TcpDeviceSimulator.h"
#include "v1/FilterBlocks.h"
#include "v2/FIIRSourceImpl.h"

#include "device_config.h"
#include "endpoint_simulator.h"

#include <client.h>
#include <endpoint_channel.h>

#include "simroom/SpeakerLayout.h"

#include <juce_core/juce_core.h>

#include <iostream>
#include <optional>
#include <string>

namespace
{
// Only prints; each caller picks the exit code through the comma operator, 0 for help and 2 for a
// command line it turns down.
void usage()
{
    std::cout
        << "usage: filterset-blocks --xml FILE --out DIR [--layout Mono|2.0|5.1|7.1] [--slot N]\n"
           "                        [--settings FILE] [--endpoint-config FILE] [--rates LIST]\n"
           "                        [--sections N]\n"
           "  Reads the filter-set document FILE and writes the download's data block of each rate\n"
           "  to DIR under the name the simulator gives a received block (slot<N>-<rate>.bin, slot 0\n"
           "  by default). --settings names the plug-in settings file the topology handlers read.\n"
           "  Prints one line per block: <rate> <bytes> <channels>. --rates: the unit's rates, as the\n"
           "  simulator's --rates gives them (44100,48000 by default).\n"
           "  --endpoint-config: the blocks of the second-generation download to an endpoint device\n"
           "  of that configuration (the endpoint simulator's --config); prints <rate> <bytes>.\n"
           "  --sections: the device's IIR sections, as the simulators' --sections and --fiir-sections\n"
           "  give them (30 by default).\n";
}
/** The second-generation download of the set into slot of an endpoint simulator in this process,
    which writes what it received into outPath. */
int endpointBlocks(FilterSetsImpl& set, const std::string& configPath, const std::string& outPath,
                   std::uint32_t slot, std::optional<int> sections)
{
    // Loading the configuration, starting the device and the client calls may throw. An exception
    // ends as a message and exit code 1, just like a failed download result.
    try
    {
        auto config = velumo::endpoint_sim::loadDeviceConfig(configPath);
        // Without --sections the configuration file's own cells stay as they are. The change has
        // to come before the configuration is moved into the simulator.
        if (sections)
            velumo::endpoint_sim::useFiirCells(config, *sections);
        // No stimulus sink is passed, since only the filter download is wanted here.
        velumo::endpoint_sim::EndpointSimulator device(std::move(config), nullptr,
                                                       [](const std::string& line)
                                                       {
                                                           // The printed output is picked out of the
                                                           // simulator's log by this text, and other lines are
                                                           // dropped. If the simulator words its completion
                                                           // line differently, the blocks are still kept but
                                                           // nothing is printed for them.
                                                           if (line.find(" Hz complete, ") !=
                                                               std::string::npos)
                                                               std::cout << line << "\n";
                                                       });
        // Set before the device starts, so the output path is in place before a download can
        // arrive.
        device.keepFilterData(outPath);
        device.start();
        ovi::client::client client(ovi::client::client_settings{});
        // The channel is made from the host and port of the running device, so this has to follow
        // start().
        client.install_channel(ovrinio::v2::makeEndpointChannel(device.host(), unsigned(device.port())));
        const ovrinio::v2::FIIRSourceImpl source(set);
        // The name and description are converted explicitly because a plain juce::String
        // constructor does not decode UTF-8. The source is handed over by pointer and stays alive
        // until the call returns.
        const auto sent =
            ovrin::topology::downloadFilterToEndpoint(client, slot, juce::String::fromUTF8(set.name()),
                                                      juce::String::fromUTF8(set.description()), &source, {});
        if (sent.failed())
        {
            std::cerr << "filterset-blocks: " << sent.getErrorMessage() << "\n";
            return 1;
        }
        return 0;
    }
    catch (const std::exception& error)
    {
        std::cerr << "filterset-blocks: " << error.what() << "\n";
        return 1;
    }
}
} // namespace

int main(int argc, char** argv)
{
    std::string xmlPath, outPath, settingsPath, endpointConfigPath;
    auto layout = simroom::SpeakerLayout::Surround51;
    std::uint32_t slot = 0;
    auto rates = velumo::tcpsim::SimDeviceConfig::defaultRates();
    // Kept optional because a missing value means different things on the two paths: the endpoint
    // path leaves the configuration file's sections alone, the first-generation path falls back to
    // defaultIirSections.
    std::optional<int> sections;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
            return usage(), 0;
        // Every option other than help takes a value. With "--xml a.xml --out", argc is 4 and
        // --out sits at index 3, so 3 + 1 >= 4 ends in the usage text.
        if (i + 1 >= argc)
            return usage(), 2;
        // Steps onto the value, so that the loop's own increment lands on the next option. The
        // value is taken as it stands, even if it begins with dashes.
        const std::string value = argv[++i];
        if (arg == "--xml")
            xmlPath = value;
        else if (arg == "--out")
            outPath = value;
        else if (arg == "--settings")
            settingsPath = value;
        else if (arg == "--endpoint-config")
            endpointConfigPath = value;
        else if (arg == "--slot")
            slot = std::uint32_t(std::stoul(value));
        else if (arg == "--rates" || arg == "--sections")
        {
            // A value the simulators would refuse is refused here too, with their reason.
            try
            {
                if (arg == "--rates")
                    rates = velumo::tcpsim::SimDeviceConfig::parseRates(value);
                else
                    sections = velumo::tcpsim::SimDeviceConfig::parseSections(value);
            }
            catch (const std::exception& error)
            {
                std::cerr << "filterset-blocks: " << arg << " " << value << ": " << error.what() << "\n";
                return 2;
            }
        }
        else if (arg == "--layout")
        {
            const auto parsed = simroom::parseLayout(value);
            // An unknown layout name comes back empty and is turned down, rather than silently
            // leaving the 5.1 default in force.
            if (!parsed)
                return usage(), 2;
            layout = *parsed;
        }
        else
            return usage(), 2;
    }
    // Checked after the loop so that the options can come in any order.
    if (xmlPath.empty() || outPath.empty())
        return usage(), 2;

    // juce::File needs an absolute path. Resolving against the working directory makes relative
    // names work, and getChildFile takes an absolute path unchanged.
    const juce::File xmlFile(juce::File::getCurrentWorkingDirectory().getChildFile(xmlPath));
    if (!xmlFile.existsAsFile())
    {
        std::cerr << "filterset-blocks: no file " << xmlPath << "\n";
        return 1;
    }
    const auto text = xmlFile.loadFileAsString().toStdString();
    FilterSetsImpl set("");
    // The set itself is the parser's callback and is filled during this call. 0 means success;
    // otherwise the code is printed with the set's last error.
    if (const auto parsed = ovrin::parser::FIIR::ParseXML(text.c_str(), &set, "Ovrin"); parsed != 0)
    {
        std::cerr << "filterset-blocks: the document was not read (code " << parsed << ") " << set.lastError()
                  << "\n";
        return 1;
    }

    // This path takes its device from the configuration file, so --layout, --rates and --settings
    // do not reach it.
    if (!endpointConfigPath.empty())
        return endpointBlocks(set, endpointConfigPath, outPath, slot, sections);

    // Unit and topology are built from the same rates, so both describe one device; changing the
    // rates for just one of them would break that match.
    const auto unit = velumo::tcpsim::SimDeviceConfig::defaultUnit(layout, rates);
    const auto topology = velumo::tcpsim::SimDeviceConfig::defaultTopology(
        rates, sections.value_or(velumo::tcpsim::SimDeviceConfig::defaultIirSections));
    const ovrinio::PluginSettings settings(
        settingsPath.empty() ? juce::File()
                             : juce::File::getCurrentWorkingDirectory().getChildFile(settingsPath));
    std::vector<ovrinio::v1::RateBlock> blocks;
    // Fills blocks for the unit's first device and reports failure through the result, so the
    // result is checked before any file is written.
    const auto built =
        ovrinio::v1::buildRateBlocks(unit.devices(0), topology, set, settings.propertySet(), blocks);
    if (built.failed())
    {
        std::cerr << "filterset-blocks: " << built.getErrorMessage() << "\n";
        return 1;
    }
    for (const auto& block : blocks)
    {
        const auto* bytes = static_cast<const std::uint8_t*>(block.data.getData());
        // Blocks are written one at a time and a line is printed only after its file was written.
        // A failure part way returns 1 and leaves the earlier files and lines in place.
        if (!velumo::tcpsim::writeFilterData(outPath, slot, block.rate,
                                             velumo::tcpsim::Bytes(bytes, bytes + block.data.getSize())))
            return 1;
        std::cout << block.rate << " " << block.data.getSize() << " " << block.channels.size() << "\n";
    }
    return 0;
}
