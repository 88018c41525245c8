#pragma once

// The device host with copies of the real plug-in library in the "Plugins" folder, and the
// rescan job that loads and scans them: shared by the tests of the host with the real library.
#include "audio/AudioManager.h"
#include "audio/capture/CaptureManager.h"
#include "controller/devices/RescanAudioDevicesJob.h"
#include "dsp/jobs/DspJobManager.h"
#include "utils/folders/AppFolders.h"
#include "utils/messaging/MessageListenerHandler.h"
#include "utils/tasks/TaskManager.h"
#include "utils/testsupport/MessageLoop.h"

#include <gtest/gtest.h>

#include <vector>

namespace hosttest
{
/** Counts the rescan job's DevicesRescannedMessages. */
class RescanReceiver : public utility::MessageListenerHandler<DevicesRescannedMessage>
{
public:
    void handleMessage(const DevicesRescannedMessage&) override { ++received; }
    int received = 0;
};

/** Writes a plug-in settings file (the PROPERTIES format of juce::PropertiesFile). */
inline void writeSettings(const juce::File& file, const juce::StringPairArray& values)
{
    juce::XmlElement root("PROPERTIES");
    for (const auto& key : values.getAllKeys())
    {
        auto* value = root.createNewChildElement("VALUE");
        value->setAttribute("name", key);
        value->setAttribute("val", values[key]);
    }
    ASSERT_TRUE(root.writeTo(file));
}

/** Copies the plug-in into folder with links to the protocol libraries it needs beside it. */
inline void installPlugin(const juce::File& folder, const juce::StringPairArray& settings)
{
    ASSERT_TRUE(folder.createDirectory().wasOk());
    ASSERT_TRUE(juce::File(HALVEX_PLUGIN_LIBRARY).copyFileTo(folder.getChildFile("libHalvexOvrinIO.so")));
    for (const auto* library : {HALVEX_TCP_PROTO_LIBRARY, VELUMO_ENDPOINT_SCHEMA_LIBRARY})
        ASSERT_TRUE(juce::File(library).createSymbolicLink(
            folder.getChildFile(juce::File(library).getFileName()), false));
    writeSettings(folder.getChildFile("libHalvexOvrinIO.settings"), settings);
}

/** The settings of a copy that reaches a simulated device on loopback. */
inline juce::StringPairArray deviceSettings(int port, int generation, const juce::String& timeout)
{
    juce::StringPairArray settings;
    settings.set("Device", "TCP:127.0.0.1:" + juce::String(port));
    settings.set("OvrinIOVersion", juce::String(generation));
    settings.set("Timeout", timeout);
    return settings;
}

/** Points network discovery at loopback, where no processor answers, and keeps the capture
    manager's device types empty unless factory gives some. */
inline void useLoopbackHost(std::function<CaptureManager::DeviceTypeList()> factory = {})
{
    AudioManager::RescanOptions options;
    options.discovery.interfaces.add(juce::IPAddress("127.0.0.1"));
    options.discovery.destination = juce::IPAddress("127.0.0.1");
    options.discovery.replyPort = 0;
    options.unloadPauseMs = 0;
    AudioManager::getInstance()->setRescanOptions(options);
    CaptureManager::setDeviceTypeFactory(factory ? std::move(factory)
                                                 : [] { return CaptureManager::DeviceTypeList(); });
}

/** Undoes useLoopbackHost and ends the singletons the host tests use; the plug-ins are unloaded. */
inline void releaseHost()
{
    testsupport::runMessageLoopUntil([] { return DspJobManager::getInstance()->getBusyCount() == 0; });
    DspJobManager::getInstance(true);
    AudioManager::getInstance()->unloadPlugins();
    AudioManager::getInstance()->setRescanOptions({});
    CaptureManager::getInstance(true);
    CaptureManager::setDeviceTypeFactory(nullptr);
    TaskManager::getInstance(true);
}

/** Runs the rescan job (with the device scan) and waits until its message came and nothing is busy. */
inline void rescan(RescanReceiver& receiver)
{
    const int before = receiver.received;
    DspJobManager::getInstance()->addJob(new RescanAudioDevicesJob(&receiver, true), true);
    ASSERT_TRUE(testsupport::runMessageLoopUntil(
        [&]
        { return receiver.received == before + 1 && DspJobManager::getInstance()->getBusyCount() == 0; }));
}

/** The registry's device list. */
inline std::vector<AudioManager::SDeviceEntry> registeredDevices()
{
    std::vector<AudioManager::SDeviceEntry> list;
    auto* registry = AudioManager::getInstance();
    for (unsigned i = 0; i < registry->getNumDevices(); ++i)
        list.push_back(registry->getDevice(i));
    return list;
}
} // namespace hosttest
