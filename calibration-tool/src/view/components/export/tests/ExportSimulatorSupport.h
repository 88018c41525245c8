#pragma once

// The TCP device simulator in process with a copy of the real device plug-in library installed in
// the "Plugins" folder, scanned into the device registry and made the current device.

#include "audio/AudioManager.h"
#include "audio/IRescanProgress.h"
#include "audio/capture/CaptureManager.h"
#include "dsp/jobs/DspJobManager.h"
#include "utils/folders/AppFolders.h"
#include "utils/tasks/TaskManager.h"
#include "utils/testsupport/MessageLoop.h"

#include "TcpDeviceSimulator.h"

#include <memory>
#include <stdexcept>

namespace exporttest
{
/** A simulated processor with slots filter slots and the outputs of layout, reached through the
    plug-in library. startWithPlugin throws std::runtime_error when the device cannot be reached. */
class SimulatorWithPlugin
{
public:
    void startWithPlugin(int slots, simroom::SpeakerLayout layout)
    {
        velumo::tcpsim::SimDeviceConfig config;
        config.room.layout = layout;
        config.unit = velumo::tcpsim::SimDeviceConfig::defaultUnit(layout);
        auto* device = config.unit.mutable_devices(0);
        while (device->filterslots_size() < slots)
            device->add_filterslots()->set_isoccupied(false);
        sim = std::make_unique<velumo::tcpsim::TcpDeviceSimulator>(config);
        const int port = sim->start(0);

        // Network discovery asks loopback only, where no processor answers.
        AudioManager::RescanOptions options;
        options.discovery.interfaces.add(juce::IPAddress("127.0.0.1"));
        options.discovery.destination = juce::IPAddress("127.0.0.1");
        options.discovery.replyPort = 0;
        options.unloadPauseMs = 0;
        AudioManager::getInstance()->setRescanOptions(options);
        CaptureManager::setDeviceTypeFactory([] { return CaptureManager::DeviceTypeList(); });

        const auto folder = getAppFolder(AppFolder::plugins).getChildFile("gen1");
        const juce::File protocol(HALVEX_TCP_PROTO_LIBRARY);
        check(folder.createDirectory().wasOk() &&
                  juce::File(HALVEX_PLUGIN_LIBRARY).copyFileTo(folder.getChildFile("libHalvexOvrinIO.so")) &&
                  protocol.createSymbolicLink(folder.getChildFile(protocol.getFileName()), false),
              "the plug-in could not be installed");
        juce::XmlElement settings("PROPERTIES");
        const std::pair<const char*, juce::String> values[] = {
            {"Device", "TCP:127.0.0.1:" + juce::String(port)}, {"OvrinIOVersion", "1"}, {"Timeout", "true"}};
        for (const auto& [key, value] : values)
        {
            auto* item = settings.createNewChildElement("VALUE");
            item->setAttribute("name", key);
            item->setAttribute("val", value);
        }
        check(settings.writeTo(folder.getChildFile("libHalvexOvrinIO.settings")), "no plug-in settings");

        rescanAndSelect();
    }

    /** Reloads the plug-ins and scans again (new device objects), then makes the simulated processor
        current. */
    void rescanAndSelect()
    {
        NoProgress progress;
        auto* registry = AudioManager::getInstance();
        registry->rescanDevices(progress);
        for (unsigned int i = 0; i < registry->getNumDevices(); ++i)
            if (registry->getDevice(i).name == "Sim Processor")
                registry->setCurrentDevice((int)i);
        check(registry->getCurrentDevice().device != nullptr, "the simulated processor was not found");
    }

    void shutDown()
    {
        testsupport::runMessageLoopUntil([] { return DspJobManager::getInstance()->getBusyCount() == 0; });
        DspJobManager::getInstance(true);
        auto* registry = AudioManager::getInstance();
        registry->setCurrentDevice(-1);
        registry->unloadPlugins();
        registry->setRescanOptions({});
        CaptureManager::getInstance(true);
        CaptureManager::setDeviceTypeFactory(nullptr);
        TaskManager::getInstance(true);
        if (sim != nullptr)
            sim->stop();
    }

    std::unique_ptr<velumo::tcpsim::TcpDeviceSimulator> sim;

private:
    static void check(bool condition, const char* what)
    {
        if (!condition)
            throw std::runtime_error(what);
    }

    class NoProgress : public IRescanProgress
    {
    public:
        void setProgress(float) override {}
        bool confirmPluginUpdate(bool, const juce::StringArray&) override { return true; }
        void finished() override {}
    };
};
} // namespace exporttest
