/*
 * Runs the real host code against two simulated devices and supplies the project, the expected
 * data and the operations that the end-to-end tests use. Constructing a HostRig starts both
 * simulators, installs a plug-in copy for each with its port, and scans; the destructor releases
 * the host before the simulators. Exports run as jobs while the message loop is pumped, and their
 * results are collected in the rig's receiver. The project lives in the file manager's current
 * document, which makeDesignedProject sets and projectXml reads. Expected blocks are computed from
 * that XML and compared byte for byte with what the unit stored.
 */
#include "controller/devices/tests/endtoend/EndToEndHost.h"

#include "model/FilterSetXml.h"

#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"
#include "utils/testsupport/MessageLoop.h"

#include "FilterSetsImpl.h"
#include "ParseString.h"
#include "TopologyImpl.h"
#include "v1/FIIRSourceImpl.h"

#include <simroom/SpeakerLayout.h>

#include <cmath>
#include <cstring>

namespace endtoend
{
/** The data block of each rate that the library's own topology code makes of the filter-set
    document for the first-generation unit: its topology entry per rate and its channels 0 to 5. */
std::map<std::uint32_t, juce::MemoryBlock> referenceBlocks(const std::string& xml)
{
    std::map<std::uint32_t, juce::MemoryBlock> blocks;
    FilterSetsImpl set("");
    EXPECT_EQ(ovrin::parser::FIIR::ParseXML(xml.c_str(), &set, "Ovrin"), 0);
    const auto topology = velumo::tcpsim::SimDeviceConfig::defaultTopology();
    for (const auto& entry : topology.topologies())
    {
        std::vector<ovrinio::v1::SourceChannel> channels;
        // Orders the pairs by output, whatever the order of the filters in the XML: if filters[2]
        // has channel index 0, the first pair is {2, 0}. A missing or doubled channel shows up as
        // a count other than 6.
        for (unsigned output = 0; output < 6; ++output)
            for (unsigned i = 0; i < set.filters.size(); ++i)
                if (set.filters[i]->getChannelIndex() == output)
                    channels.push_back({i, output});
        EXPECT_EQ(channels.size(), 6u) << "every output has its filter";
        ovrinio::v1::FIIRSourceImpl source(set, channels, entry.samplerate());
        auto handler = ovrin::topology::createTopology(entry.name().c_str(), {});
        EXPECT_NE(handler, nullptr) << entry.name();
        // The rate then gets no block, which the count in expectProjectBlocksIn also reports.
        if (handler == nullptr)
            continue;
        juce::PropertySet none;
        // Creates the map entry that createMemoryBlock fills in place; references into a std::map
        // stay valid while other rates are added.
        auto& block = blocks[entry.samplerate()];
        EXPECT_TRUE(handler
                        ->createMemoryBlock(&source, utility::text::parseString(entry.information().c_str()),
                                            entry.samplerate(), &block, none)
                        .wasOk());
    }
    return blocks;
}

std::string projectXml()
{
    auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
    return ovrin::createFilterXml(*document, "FIIR", 0)->toString().toStdString();
}

void expectProjectBlocksIn(const velumo::tcpsim::TcpDeviceSimulator& unit, std::uint32_t slot)
{
    const auto expected = referenceBlocks(projectXml());
    // One block for each of the two rates. Without this check an empty map would skip the loop and
    // pass.
    ASSERT_EQ(expected.size(), 2u);
    for (const auto& [rate, block] : expected)
    {
        SCOPED_TRACE(rate);
        const auto stored = unit.filterBlock(slot, rate);
        ASSERT_TRUE(stored.has_value());
        // Must be fatal: memcmp below reads block.getSize() bytes from both sides.
        ASSERT_EQ(stored->size(), block.getSize());
        EXPECT_EQ(std::memcmp(stored->data(), block.getData(), block.getSize()), 0);
    }
}

velumo::tcpsim::SimDeviceConfig firstGenerationConfig()
{
    velumo::tcpsim::SimDeviceConfig config;
    config.room.layout = simroom::SpeakerLayout::Surround51;
    config.room.seed = 20;
    config.room.numListeningPositions = 1;
    config.unit = velumo::tcpsim::SimDeviceConfig::defaultUnit(config.room.layout);
    // Short sweeps from 10 Hz (the subwoofer's channel needs a few hundred milliseconds of its band
    // to be heard well enough), with silence enough for the room to decay between two channels.
    config.stimulus.seconds = 2.0;
    config.stimulus.silenceSeconds = 0.5;
    config.stimulus.startHz = 10.0;
    config.stimulusInfo = velumo::tcpsim::SimDeviceConfig::defaultStimulusInfo(config.stimulus);
    config.streamUntilStopped = true;
    return config;
}

velumo::endpoint_sim::DeviceConfig secondGenerationConfig()
{
    return velumo::endpoint_sim::loadDeviceConfig(VELUMO_SOURCE_DIR
                                                  "/tools/endpoint-sim/example-5.1-dual-rate.txtpb");
}

// Makes a finished project without measuring: six channels with a filter for each of two rates. It
// replaces the file manager's current document, so it has to run before an export or projectXml.
void makeDesignedProject()
{
    ovrin::OvrinDocument::Ptr document(new ovrin::OvrinDocument());
    document->title = "Living room";
    document->channels = 6u;
    document->srPlay = 48000u;
    document->srCapture = 48000u;
    document->filterSampleRates = std::vector<uint32_t>{44100, 48000};
    const char* names[] = {"Left", "Right", "Centre", "LFE", "Left Surround", "Right Surround"};
    for (uint32_t c = 0; c < 6; ++c)
    {
        document->setChannelMapping(c, c, names[c]);
        for (const uint32_t rate : {44100u, 48000u})
        {
            // A decaying FIR and one resonance, different on every channel and rate.
            std::vector<float> taps(64);
            // On channel 0 at 48000 the taps start with 1.0 and about 0.744 (exp(-0.25) *
            // cos(0.3)); at 44100 they are 0.9 times that. Since no two filters are equal, a
            // swapped channel or rate changes the stored block.
            for (std::size_t n = 0; n < taps.size(); ++n)
                taps[n] = float(std::exp(-double(n) / (4.0 + c)) * std::cos(0.3 * double(n * (c + 1))) *
                                (rate == 48000u ? 1.0 : 0.9));
            auto* fiir = fiirCreate();
            fiirSetFIR(fiir, taps.data(), unsigned(taps.size()));
            // The first coefficient also moves with the channel, from -1.2 on channel 0 to -0.95
            // on channel 5.
            fiirAddSection(fiir, -1.2f + 0.05f * float(c), 0.5f, 1.0f, -0.3f);
            document->getChannelFilters(c).setMixedPhaseFIIR(rate, fiir);
        }
        document->getChannelFilters(c).valid = true;
    }
    // Index 3 is "LFE" in the names above; the two have to stay in step.
    document->setSubwoofer(3, true);
    ovrin::OvrinFileManager::getInstance()->setDocument(document);
}

// The simulators start first because their ports go into the plug-in settings, and the scan comes
// last because it needs both the plug-ins and the running devices.
HostRig::HostRig(const RigOptions& options)
{
    firstGeneration = std::make_unique<velumo::tcpsim::TcpDeviceSimulator>(options.firstGeneration);
    const int firstPort = firstGeneration->start();
    endpoint = std::make_unique<velumo::endpoint_sim::EndpointSimulator>(options.secondGeneration,
                                                                         options.secondGenerationSink);
    endpoint->start();

    // The plug-in copies log what they do: a failing test shows it (pluginLog()).
    SettingsManager::userSettings().setValue("libHalvexOvrinIO" + settingkeys::pluginLogLevelSuffix, "TRACE");
    hosttest::useLoopbackHost(options.captureDeviceTypes);
    const auto plugins = getAppFolder(AppFolder::plugins);
    hosttest::installPlugin(plugins.getChildFile("gen1"),
                            hosttest::deviceSettings(firstPort, 1, options.firstGenerationTimeout));
    auto second = hosttest::deviceSettings(endpoint->port(), 2, options.secondGenerationTimeout);
    // An empty option leaves the setting out altogether, instead of writing an empty value.
    if (options.filterTransferTimeout.isNotEmpty())
        second.set("FilterTransferTimeout", options.filterTransferTimeout);
    hosttest::installPlugin(plugins.getChildFile("gen2"), second);
    rescan();
}

// The host lets go of the devices while the simulators still run; they are stopped only after
// that.
HostRig::~HostRig()
{
    hosttest::releaseHost();
    ovrin::OvrinFileManager::getInstance(true);
    endpoint.reset();
    firstGeneration.reset();
}

// Returns at most the last lastBytes bytes, so the text may begin in the middle of a line. A log
// that does not exist gives an empty string.
std::string HostRig::pluginLog(std::size_t lastBytes)
{
    const auto text =
        getAppFolder(AppFolder::logs).getChildFile("libHalvexOvrinIO.log").loadFileAsString().toStdString();
    return text.size() > lastBytes ? text.substr(text.size() - lastBytes) : text;
}

void HostRig::rescan()
{
    hosttest::rescan(rescanReceiver);
}

// Finds the unit by the name it reports. When it is not listed the result is an empty entry, which
// callers recognise by its null device.
AudioManager::SDeviceEntry HostRig::firstGenerationDevice() const
{
    for (const auto& entry : hosttest::registeredDevices())
        if (entry.name == "Sim Processor")
            return entry;
    return {};
}

AudioManager::SDeviceEntry HostRig::secondGenerationDevice() const
{
    for (const auto& entry : hosttest::registeredDevices())
        if (entry.name == "Endpoint Simulator 5.1 DR")
            return entry;
    return {};
}

// Runs one export job to its end and returns what it reported. The old outcomes are cleared first,
// because the wait counts exactly one. It also waits until the job manager is idle, so that no job
// is still running when the caller looks at the device. After 120 s without an end the test fails
// and a default outcome is returned if none arrived.
ExportReceiver::Outcome HostRig::exportInto(const AudioManager::SDeviceEntry& entry, int slot)
{
    exportReceiver.outcomes.clear();
    auto* manager = DspJobManager::getInstance();
    manager->addJob(new FilterExportJob(&exportReceiver, "Set", slot, 0, entry, false), true);
    EXPECT_TRUE(testsupport::runMessageLoopUntil(
        [&] { return exportReceiver.outcomes.size() == 1 && manager->getBusyCount() == 0; }, 120000));
    return exportReceiver.outcomes.empty() ? ExportReceiver::Outcome{} : exportReceiver.outcomes.front();
}

// Asks for index 0, 1, 2 and so on until the device has no further set. A null device gives an
// empty list.
std::vector<std::string> HostRig::setsIn(const AudioManager::SDeviceEntry& entry, unsigned slot)
{
    std::vector<std::string> names;
    velumo_io::FilterSet* set = nullptr;
    for (unsigned i = 0; entry.device != nullptr && entry.device->enumFilterSets(slot, i, &set); ++i)
        names.emplace_back(set->name());
    return names;
}

// An empty result can mean that there is no device, that the query failed or that the device has
// no text to give.
std::string HostRig::lastError(const AudioManager::SDeviceEntry& entry)
{
    char text[512] = {};
    if (entry.device == nullptr ||
        entry.device->getLastErrorMessage(text, sizeof text) != velumo_io::Result_kOk)
        return {};
    return text;
}
} // namespace endtoend
