#pragma once

// Both simulated device generations in this process, reached by the application's device host
// through two copies of the real plug-in library (gen1/ and gen2/ of the "Plugins" folder) that the
// rescan job loads and scans; a project whose filter set the filter export job downloads.
#include "controller/devices/tests/host/PluginFolder.h"
#include "dsp/jobs/FilterExportJob.h"
#include "model/OvrinFileManager.h"
#include "utils/testsupport/TemporaryHome.h"

#include "TcpDeviceSimulator.h"
#include "device_config.h"
#include "endpoint_simulator.h"

#include <velumo_io/FilterSet.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace endtoend
{
/** Keeps every FilterExportMessage it is posted. */
class ExportReceiver : public utility::MessageListenerHandler<FilterExportMessage>
{
public:
    struct Outcome
    {
        int result = -1;
        std::string text;
        int slot = -1;
    };
    void handleMessage(const FilterExportMessage& m) override
    {
        outcomes.push_back({m.result, m.text.toStdString(), m.slot});
    }
    std::vector<Outcome> outcomes;
};

/** The first-generation unit: 5.1, the simulated room, one-second sweeps, the default topology;
    its microphone streams while it measures. */
velumo::tcpsim::SimDeviceConfig firstGenerationConfig();

/** The second-generation device of the run command: 5.1 with dual-rate filter cells. */
velumo::endpoint_sim::DeviceConfig secondGenerationConfig();

/** A 5.1 project (outputs 0 to 5, one of them the subwoofer) whose every channel has a designed
    FIIR at 44100 and 48000 Hz, up to date; each channel's filter differs from the others'. */
void makeDesignedProject();

/** How a HostRig is made: the plug-in copies' settings beyond "Device" and "OvrinIOVersion", where
    the second generation's stimuli sound, and the capture manager's device types. */
struct RigOptions
{
    juce::String firstGenerationTimeout = "true";
    juce::String secondGenerationTimeout = "5000";
    juce::String filterTransferTimeout; ///< empty: not set
    velumo::tcpsim::SimDeviceConfig firstGeneration = firstGenerationConfig();
    velumo::endpoint_sim::DeviceConfig secondGeneration = secondGenerationConfig();
    std::shared_ptr<velumo::endpoint_sim::StimulusSink> secondGenerationSink; ///< null: nowhere
    std::function<CaptureManager::DeviceTypeList()> captureDeviceTypes;       ///< empty: none
};

/** The project's filter-set document as the filter export job makes it. */
std::string projectXml();

/** The data block of each rate that the library's own topology code makes of a filter-set document
    for the first-generation unit: its topology entry per rate and its channels 0 to 5. */
std::map<std::uint32_t, juce::MemoryBlock> referenceBlocks(const std::string& xml);

/** Expects the unit's slot to hold exactly the blocks the library makes of the project's filter set. */
void expectProjectBlocksIn(const velumo::tcpsim::TcpDeviceSimulator& unit, std::uint32_t slot);

/**
    A message thread, a home of its own, both simulators on loopback and the host with the two
    plug-in copies, scanned once by the rescan job. Every singleton the host touched is ended when it
    goes. Message thread.
*/
class HostRig
{
public:
    explicit HostRig(const RigOptions& options = {});
    ~HostRig();

    /** Runs the rescan job again. */
    void rescan();

    /** The registry's device of each generation; an empty entry when the scan did not list it. */
    AudioManager::SDeviceEntry firstGenerationDevice() const;
    AudioManager::SDeviceEntry secondGenerationDevice() const;

    /** Runs one FilterExportJob of the current project into slot of entry's device, until its
        message arrived and nothing is busy. */
    ExportReceiver::Outcome exportInto(const AudioManager::SDeviceEntry& entry, int slot);

    /** The sets the device lists for slot, by name. */
    static std::vector<std::string> setsIn(const AudioManager::SDeviceEntry& entry, unsigned slot);

    /** The device's last error text (which reading clears). */
    static std::string lastError(const AudioManager::SDeviceEntry& entry);

    /** The end of the plug-in copies' log (both write to one file). */
    static std::string pluginLog(std::size_t lastBytes = 6000);

    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;
    std::unique_ptr<velumo::tcpsim::TcpDeviceSimulator> firstGeneration;
    std::unique_ptr<velumo::endpoint_sim::EndpointSimulator> endpoint;
    hosttest::RescanReceiver rescanReceiver;
    ExportReceiver exportReceiver;
};

/** A fresh HostRig for every test, made with options(). */
class EndToEndHost : public ::testing::Test
{
protected:
    void SetUp() override { rig = std::make_unique<HostRig>(options()); }
    void TearDown() override { rig.reset(); }

    virtual RigOptions options() const { return {}; }

    std::unique_ptr<HostRig> rig;
};
} // namespace endtoend
