// The device rescan job on the worker pool: progress, the message, capture devices from a fake
// device type, plug-in folders from "DllPaths", a throwing plug-in, and a rescan while a filter
// export still calls into a device. Network processors come from the simulated processor.
#include "controller/devices/RescanAudioDevicesJob.h"

#include "NetprocSimulator.h"
#include "audio/AudioManager.h"
#include "audio/capture/CaptureManager.h"
#include "audio/network/VelumoPluginDevice.h"
#include "audio/network/tests/NetworkTestSupport.h"
#include "audio/tests/HostTestSupport.h"
#include "audio/testsupport/FakeAudioDeviceType.h"
#include "audio/testsupport/FakeMixerSystem.h"
#include "dsp/jobs/DspJobManager.h"
#include "dsp/jobs/FilterExportJob.h"
#include "ipc/TcpConnection.h"
#include "model/OvrinFileManager.h"
#include "utils/messaging/MessageListenerHandler.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"
#include "utils/tasks/TaskManager.h"
#include "utils/testsupport/MessageLoop.h"
#include "utils/testsupport/TemporaryHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using velumo::netprocsim::NetprocSimulator;
using velumo::test::FakeAudioDeviceType;
using velumo::test::FakeDeviceScript;

namespace
{
const juce::String sourceDir(VELUMO_SOURCE_DIR);

/** Keeps every DevicesRescannedMessage it is posted. */
class RescanReceiver : public utility::MessageListenerHandler<DevicesRescannedMessage>
{
public:
    // A copy of the message's fields, because JUCE releases the message once it has been handled.
    struct Result
    {
        juce::String previousDevice;
        std::int32_t previousCaptureInput;
        bool firstScan;
        juce::String previousCaptureInputName;
    };
    void handleMessage(const DevicesRescannedMessage& m) override
    {
        results.push_back(
            {m.previousDevice, m.previousCaptureInput, m.firstScan, m.previousCaptureInputName});
    }
    std::vector<Result> results;
};

class ExportReceiver : public utility::MessageListenerHandler<FilterExportMessage>
{
public:
    void handleMessage(const FilterExportMessage& m) override { results.push_back(m.result); }
    std::vector<int> results;
};

/** Records the shown task after every change: its text and progress. */
class RecordingTaskBar : public TaskBarView
{
public:
    explicit RecordingTaskBar(std::vector<std::pair<juce::String, float>>& seen) : states(seen) {}
    juce::Component& getComponent() override { return component; }
    // Stores a state only when the name or the progress differs from the last one stored, so
    // repeated refreshes leave no duplicates and the tests can compare the exact list. Nothing is
    // stored while no task is shown.
    void refreshProgress() override
    {
        if (const auto task = TaskManager::getInstance()->getShownTask())
            if (states.empty() || states.back() != std::make_pair(task->getName(), task->getProgress()))
                states.emplace_back(task->getName(), task->getProgress());
    }

private:
    juce::Component component;
    std::vector<std::pair<juce::String, float>>& states;
};

FakeDeviceScript microphone(const juce::String& name, juce::StringArray inputs, juce::Array<double> rates)
{
    FakeDeviceScript script;
    script.name = name;
    script.inputChannelNames = std::move(inputs);
    script.sampleRates = std::move(rates);
    return script;
}

// Fixture that runs the real job, pool and managers against a simulated network processor and fake
// capture devices. SetUp points the process-wide managers at objects the fixture owns, so TearDown
// has to undo this before the members are destroyed. Tests call rescan for a complete run, or add
// jobs themselves when they must act while one is running.
class RescanJob : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Room for a held export and the rescan side by side, whatever the machine.
        SettingsManager::userSettings().setValue(settingkeys::cpu, 4);
        // The factory captures this and the bar writes to taskStates, so TearDown must remove both
        // while the fixture still exists.
        TaskManager::setTaskBarFactory([this] { return std::make_unique<RecordingTaskBar>(taskStates); });
        ASSERT_NE(TaskManager::getInstance()->getTaskBarComponent(), nullptr);
        const auto language = juce::File(sourceDir + "/calibration-tool/assets/languages/en_us_generated.txt")
                                  .loadFileAsString();
        // The expected task texts come from this English file. false keeps the lookup
        // case-sensitive, and JUCE takes ownership of the mappings.
        juce::LocalisedStrings::setCurrentMappings(new juce::LocalisedStrings(language, false));

        CaptureManager::setMixerSystem(&mixer);
        CaptureManager::setDeviceTypeFactory(
            []
            {
                // One device passes the capture filter and two fail it: USB Mic has inputs and
                // standard rates, Odd Rate Mic offers only 12345 Hz, and Speakers Only has no
                // input channel.
                auto fake = std::make_unique<FakeAudioDeviceType>("Fake");
                fake->addDevice(microphone("USB Mic", {"In 1", "In 2"}, {44100.0, 48000.0, 12345.0}));
                fake->addDevice(microphone("Odd Rate Mic", {"In"}, {12345.0}));
                fake->addDevice(microphone("Speakers Only", {}, {48000.0}));
                CaptureManager::DeviceTypeList list;
                list.push_back(std::move(fake));
                return list;
            });

        // The scan is directed at this simulator on the loopback interface, so the result does not
        // depend on processors in the real network.
        ASSERT_TRUE(processor.start());
        AudioManager::RescanOptions options;
        options.discovery = nettest::loopbackDiscovery(processor);
        AudioManager::getInstance()->setRescanOptions(options);
    }

    void TearDown() override
    {
        // A job may still use the managers and the devices, so the pool has to be idle before any
        // of them is reset. The message loop keeps running during the wait because jobs hand
        // results to the message thread.
        testsupport::runMessageLoopUntil([] { return DspJobManager::getInstance()->getBusyCount() == 0; });
        DspJobManager::getInstance(true);
        AudioManager::getInstance()->unloadPlugins();
        AudioManager::getInstance()->setRescanOptions({});
        CaptureManager::getInstance(true);
        CaptureManager::setDeviceTypeFactory(nullptr);
        // mixer is a member of the fixture and must not stay registered after it.
        CaptureManager::setMixerSystem(nullptr);
        TaskManager::getInstance(true);
        TaskManager::setTaskBarFactory({});
        juce::LocalisedStrings::setCurrentMappings(nullptr);
        processor.stop();
    }

    /** Runs one rescan job on the pool until its message has arrived and the pool is idle. */
    RescanReceiver::Result rescan(bool firstScan)
    {
        // The count is compared with its value before the job, so a test can call this several
        // times; a second message from one job would make the wait fail.
        const auto before = receiver.results.size();
        DspJobManager::getInstance()->addJob(new RescanAudioDevicesJob(&receiver, firstScan), true);
        EXPECT_TRUE(testsupport::runMessageLoopUntil(
            [&]
            {
                // The message is posted from inside run, so its arrival alone does not mean that
                // the job has left the pool; the busy count and the empty task list cover the
                // rest.
                return receiver.results.size() == before + 1 &&
                       DspJobManager::getInstance()->getBusyCount() == 0 &&
                       TaskManager::getInstance()->getTasks().empty();
            }));
        // Without a result, the expectation above has already failed. The made-up values match
        // none that the tests expect and avoid calling back() on an empty vector.
        return receiver.results.empty() ? RescanReceiver::Result{"?", -3, false, {}} : receiver.results.back();
    }

    std::vector<juce::String> deviceNames() const
    {
        std::vector<juce::String> names;
        auto* registry = AudioManager::getInstance();
        for (unsigned i = 0; i < registry->getNumDevices(); ++i)
            names.push_back(registry->getDevice(i).type + ":" + registry->getDevice(i).name);
        return names;
    }

    // Members are built in this order and destroyed in reverse: JUCE comes up first and goes last,
    // and the temporary home is in place before the log capture and the simulator.
    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;
    hosttest::LogCapture log;
    velumo::test::FakeMixerSystem mixer;
    NetprocSimulator processor{nettest::loopbackProcessor("Sim Processor")};
    RescanReceiver receiver;
    std::vector<std::pair<juce::String, float>> taskStates;
};

TEST_F(RescanJob, FirstScanFindsTheProcessorAndTheCaptureInputs)
{
    const auto result = rescan(true);
    EXPECT_EQ(result.previousDevice, "");
    EXPECT_EQ(result.previousCaptureInput, -1);
    EXPECT_EQ(result.previousCaptureInputName, "");
    EXPECT_TRUE(result.firstScan);

    // Registered, busy, then 1.0 after the scan of the one plug-in, the network plug-in.
    const juce::String text("Scanning for devices...");
    EXPECT_EQ(taskStates,
              (std::vector<std::pair<juce::String, float>>{{text, 0.0f}, {text, 2.0f}, {text, 1.0f}}));
    EXPECT_EQ(AudioManager::getInstance()->getPlugins().size(), 1u);
    EXPECT_EQ(deviceNames(), (std::vector<juce::String>{"Plugins:Sim Processor"}));
    EXPECT_FALSE(log.contains("plug-ins unloaded, pausing")) << "no pause on the first scan";
    EXPECT_FALSE(AudioManager::getInstance()->isScanning());

    // Only inputs with a standard rate and at least one input channel, with all their rates.
    const auto captures = CaptureManager::getInstance()->getCaptureDevices();
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].name, "Fake:USB Mic");
    EXPECT_EQ(captures[0].sampleRates, (std::vector<std::uint32_t>{44100, 48000, 12345}));
    EXPECT_EQ(captures[0].numInputChannels, 2);
}

TEST_F(RescanJob, RescanRemembersTheCurrentProcessorAndPausesAfterUnloading)
{
    rescan(true);
    auto* registry = AudioManager::getInstance();
    ASSERT_EQ(registry->getNumDevices(), 1u);
    registry->setCurrentDevice(0);
    // Waits until the simulator has seen the selection, so that the rescan starts with the
    // processor really in use.
    EXPECT_TRUE(processor.waitFor([&] { return processor.lastHostSelection() == true; }));
    auto* capture = CaptureManager::getInstance();
    ASSERT_TRUE(capture->setParameters(0, 1, 48000.0));

    const auto result = rescan(false);
    EXPECT_EQ(result.previousDevice, "Plugins:Sim Processor");
    EXPECT_EQ(result.previousCaptureInput, 0);
    EXPECT_EQ(result.previousCaptureInputName, "Fake:USB Mic") << "the input is found again by name";
    EXPECT_EQ(capture->currentInput.load(), -1) << "capture closed for the rescan";
    EXPECT_FALSE(capture->isInputRunning());
    EXPECT_FALSE(result.firstScan);
    // taskStates still holds the states of the first scan, so its text comes first; the rescan's
    // own text is looked for anywhere in the list.
    EXPECT_EQ(taskStates.front().first, "Scanning for devices...");
    EXPECT_TRUE(std::any_of(taskStates.begin(), taskStates.end(),
                            [](const auto& s)
                            { return s == std::make_pair(juce::String("Rescanning devices..."), 2.0f); }));
    // The first scan had no plug-in to unload, whereas this one unloads the network plug-in loaded
    // by the first; hence the count of 1 and the pause.
    EXPECT_TRUE(log.contains("1 plug-ins unloaded, pausing 1000 ms")) << log.all();
    EXPECT_EQ(deviceNames(), (std::vector<juce::String>{"Plugins:Sim Processor"}));
}

// With local playback devices asked for, the "Sound cards" plug-in comes first and its output devices
// become playback devices beside the network processor.
TEST_F(RescanJob, LocalPlaybackDevicesComeFromTheSoundCardsPlugin)
{
    // Starts from the options set by SetUp, so the loopback discovery stays in force.
    auto options = AudioManager::getInstance()->getRescanOptions();
    options.localPlaybackDevices = true;
    options.localDeviceTypes = []
    {
        auto fake = std::make_unique<FakeAudioDeviceType>("Fake");
        FakeDeviceScript speakers;
        speakers.name = "Speakers";
        speakers.outputChannelNames = {"Left", "Right"};
        fake->addDevice(speakers);
        // An input-only device, to show that it does not become a playback device.
        fake->addDevice(microphone("USB Mic", {"In 1"}, {48000.0}));
        std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
        types.push_back(std::move(fake));
        return types;
    };
    AudioManager::getInstance()->setRescanOptions(options);

    rescan(true);
    const auto plugins = AudioManager::getInstance()->getPlugins();
    ASSERT_EQ(plugins.size(), 2u);
    EXPECT_STREQ(plugins[0]->plugin->type(), "Sound cards");
    // A built-in plug-in comes from no shared library, so it has no library handle.
    EXPECT_EQ(plugins[0]->library, nullptr);
    EXPECT_EQ(deviceNames(), (std::vector<juce::String>{"Sound cards:Speakers", "Plugins:Sim Processor"}));
    EXPECT_TRUE(log.contains("Loaded CoreAudio plugin")) << log.all();
}

TEST(PluginPaths, QuotedFoldersKeepTheirBlanks)
{
    EXPECT_EQ(AudioManager::splitPluginPaths("\"/opt/My Plugins/a\" /opt/second\n\t/opt/third\r\n"),
              juce::StringArray({"/opt/My Plugins/a", "/opt/second", "/opt/third"}));
    EXPECT_EQ(AudioManager::splitPluginPaths(""), juce::StringArray());
    EXPECT_EQ(AudioManager::splitPluginPaths("  \"\"  "), juce::StringArray());
    // Quotes may open and close inside a path: /a, /b c and /d join to one folder, /a/b c/d.
    EXPECT_EQ(AudioManager::splitPluginPaths("/a\"/b c\"/d"), juce::StringArray({"/a/b c/d"}));
}

TEST_F(RescanJob, DllPathsFoldersAreLoadedAndAThrowingPluginCostsOnlyItself)
{
    const auto quoted = home.getFolder().getChildFile("My Plugins").getChildFile("a");
    const auto second = home.getFolder().getChildFile("second");
    const auto throwing = home.getFolder().getChildFile("broken");
    hosttest::installLibrary(quoted, "libHalvexOvrinIO.so", FAKE_PLUGIN_LIBRARY, "Devices=Maker|Unit A|Room");
    hosttest::installLibrary(second, "libHalvexOvrinIO.so", FAKE_PLUGIN_LIBRARY, "Devices=Maker|Unit B|Room");
    hosttest::installLibrary(throwing, "libHalvexOvrinIO.so", FAKE_PLUGIN_LIBRARY,
                             "Devices=Maker|Unit C|Room;PluginThrows=scanForDevices");
    // Only the first path is quoted, because its folder name My Plugins contains a blank that
    // would otherwise split it in two.
    SettingsManager::userSettings().setValue(settingkeys::dllPaths, "\"" + quoted.getFullPathName() + "\" " +
                                                                        second.getFullPathName() + " " +
                                                                        throwing.getFullPathName());

    const auto result = rescan(true);
    EXPECT_TRUE(result.firstScan) << "the message comes also when a plug-in throws";
    // Three installed libraries plus the built-in network plug-in. The one that throws stays in
    // the list but contributes no device, so Unit C is missing below while Unit A and Unit B
    // remain.
    EXPECT_EQ(AudioManager::getInstance()->getPlugins().size(), 4u);
    EXPECT_EQ(deviceNames(),
              (std::vector<juce::String>{"Plugins:Sim Processor", "Maker:Unit A", "Maker:Unit B"}));
    EXPECT_FALSE(AudioManager::getInstance()->isScanning());
}

TEST_F(RescanJob, AProcessorThatCannotBeReachedHoldsNeitherTheScanNorTheLibrarysDevices)
{
    // A second host whose answer lists only endpoints that never accept a connection.
    velumo::netprocsim::LoopbackHub hub;
    auto config = nettest::loopbackProcessorAt("Door", "127.0.0.2");
    config.announcement.neverAcceptingEndpoints = 31;
    NetprocSimulator door(config);
    ASSERT_TRUE(door.start());
    hub.addListener("127.0.0.1", processor.getQueryPort());
    hub.addListener("127.0.0.2", door.getQueryPort());
    AudioManager::RescanOptions options;
    options.discovery = nettest::hubDiscovery(hub);
    // At 300 ms each, trying the 31 endpoints one after another would take 9300 ms, far more than
    // the 3600 ms set as the scan time.
    options.processorScan.connectTimeoutMs = 300;
    options.processorScan.scanTimeMs = 3600;
    AudioManager::getInstance()->setRescanOptions(options);

    const auto folder = home.getFolder().getChildFile("library");
    hosttest::installLibrary(folder, "libHalvexOvrinIO.so", FAKE_PLUGIN_LIBRARY, "Devices=Maker|Unit A|Room");
    SettingsManager::userSettings().setValue(settingkeys::dllPaths, folder.getFullPathName());

    rescan(true);
    EXPECT_EQ(deviceNames(), (std::vector<juce::String>{"Plugins:Sim Processor", "Maker:Unit A"}));
    EXPECT_FALSE(AudioManager::getInstance()->isScanning()) << "quitting is allowed again";
    EXPECT_TRUE(log.contains("'Door' cannot be reached")) << log.all();
    door.stop();
}

/** A processor device whose filter download waits until the test lets it go. */
class HeldProcessorDevice : public VelumoPluginDevice
{
public:
    using VelumoPluginDevice::VelumoPluginDevice;

    // Holds the calling worker in the download until release is called. wait gives up the mutex
    // while it sleeps, so isInCall and release can take it; the predicate covers spurious wake-ups
    // and a release that came before the call.
    velumo_io::EResult loadFilterSetFromXMLWithProgress(unsigned int, const char*, unsigned int,
                                                        velumo_io::IProgressCallback*) override
    {
        std::unique_lock guard(mutex);
        inCall = true;
        changed.notify_all();
        changed.wait(guard, [this] { return released; });
        inCall = false;
        return velumo_io::Result_kOk;
    }
    void release()
    {
        const std::lock_guard guard(mutex);
        released = true;
        changed.notify_all();
    }
    bool isInCall() const
    {
        const std::lock_guard guard(mutex);
        return inCall;
    }

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool inCall = false;
    bool released = false;
};

/** A built-in plug-in with one held processor device; notes whether it went while the device was in
    a call. */
class HoldingPlugin : public velumo_io::Plugin
{
public:
    // Needs a running processor that listens on port: the device queries its capabilities over
    // this connection at once.
    HoldingPlugin(int port, std::atomic<int>& deletedState) : deleted(deletedState)
    {
        connection.connectToSocket("127.0.0.1", port, 3000);
        device->queryCaps();
    }
    // Leaves 2 when the plug-in is destroyed during a download and 1 otherwise; the test's initial
    // 0 means that it still exists.
    ~HoldingPlugin() override { deleted = device->isInCall() ? 2 : 1; }
    const char* type() const override { return "Holding"; }
    const char* manufacturer() const override { return "Test"; }
    const char* version() const override { return "1"; }
    const char* date() const override { return "today"; }
    bool scanForDevices() override { return true; }
    // Index 0 gives the one device and any other index ends the enumeration. The pointer is
    // borrowed: the plug-in keeps ownership, so it is valid only while the plug-in lives.
    bool enumDevices(unsigned int index, velumo_io::Device** out) const override
    {
        if (index != 0)
            return false;
        *out = device.get();
        return true;
    }

    // Declared before device, which is given its address, so that the device is destroyed while
    // the connection still exists.
    ovrin::ipc::TcpConnection connection{5};
    std::unique_ptr<HeldProcessorDevice> device = std::make_unique<HeldProcessorDevice>(&connection);
    std::atomic<int>& deleted;
};

TEST_F(RescanJob, WaitsForAFilterExportToLetGoOfItsDeviceBeforeUnloading)
{
    ovrin::OvrinDocument::Ptr document(new ovrin::OvrinDocument());
    document->title = "Living room";
    document->channels = 2;
    document->filterSampleRates = std::vector<uint32_t>{48000};
    for (uint32_t c = 0; c < 2; ++c)
    {
        document->setChannelMapping(c, c, "Ch " + juce::String(c));
        document->getChannelFilters(c).valid = true; // filters that may leave the project
    }
    ovrin::OvrinFileManager::getInstance()->setDocument(document);

    std::atomic<int> deleted{0};
    auto* registry = AudioManager::getInstance();
    auto entry = std::make_shared<AudioManager::SPluginEntry>();
    // A raw pointer to reach the held device later. It dangles once the rescan has unloaded the
    // plug-in, so its last use is the call to release.
    auto* plugin = new HoldingPlugin(processor.getTcpPort(), deleted);
    entry->plugin = plugin;
    entry->version = 5;
    registry->addPlugin(entry);
    std::vector<AudioManager::SDeviceEntry> devices;
    AudioManager::scanDevices(devices, entry);
    registry->setDevices(devices);
    // Drops the test's own references to the plug-in and its device; otherwise the rescan could be
    // waiting for this function instead of the export.
    devices.clear();
    entry.reset();

    ExportReceiver exported;
    DspJobManager::getInstance()->addJob(
        new FilterExportJob(&exported, "Set", 1, 0, registry->getDevice(0), true), true);
    // The export has to be inside the download before the rescan is queued, or the rescan could
    // unload the plug-in first.
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return plugin->device->isInCall(); }));

    DspJobManager::getInstance()->addJob(new RescanAudioDevicesJob(&receiver, false), true);
    ASSERT_TRUE(testsupport::runMessageLoopUntil(
        [&]
        {
            // The text is set by waitingForDevicesInUse, so seeing it shows that the rescan has
            // noticed the device in use and is waiting.
            for (const auto& task : TaskManager::getInstance()->getTasks())
                if (task->getName().contains("waiting for devices in use"))
                    return true;
            return false;
        }));
    EXPECT_EQ(deleted.load(), 0) << "the plug-in stays while its device is in a call";
    EXPECT_TRUE(registry->isScanning());

    plugin->device->release();
    ASSERT_TRUE(testsupport::runMessageLoopUntil(
        [&] { return receiver.results.size() == 1 && exported.results.size() == 1; }));
    EXPECT_EQ(deleted.load(), 1) << "unloaded after the export let go";
    EXPECT_EQ(exported.results[0], velumo_io::Result_kOk);
    // The device was listed with setDevices but never made current, so there is none to remember.
    EXPECT_EQ(receiver.results[0].previousDevice, "");
    EXPECT_FALSE(registry->isScanning());
    ovrin::OvrinFileManager::getInstance(true);
}
} // namespace
