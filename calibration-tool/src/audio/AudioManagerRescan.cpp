// The rescan sequence of the device registry: unload every plug-in, create the built-in plug-ins
// (the local sound cards when asked for, the network processors), load the plug-in libraries again
// and scan every plug-in. Runs on the rescan worker.

#include "audio/AudioManager.h"
#include "audio/IRescanProgress.h"
#include "audio/local/JuceAudioDevicePlugin.h"
#include "audio/network/VelumoPlugin.h"
#include "utils/folders/AppFolders.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace
{
log4cplus::Logger logger()
{
    return log4cplus::Logger::getRoot();
}

/** Clears the scan-in-progress flag however the sequence ends. */
class ScanningFlag
{
public:
    explicit ScanningFlag(AudioManager& registry) : manager(registry) { manager.setScanning(true); }
    ~ScanningFlag() { manager.setScanning(false); }
    ScanningFlag(const ScanningFlag&) = delete;
    ScanningFlag& operator=(const ScanningFlag&) = delete;

private:
    AudioManager& manager;
};

constexpr int leasePollMs = 100;
} // namespace

void AudioManager::setRescanOptions(RescanOptions options)
{
    const std::lock_guard lock(listLock);
    rescanOptions = std::move(options);
}

AudioManager::RescanOptions AudioManager::getRescanOptions() const
{
    const std::lock_guard lock(listLock);
    return rescanOptions;
}

juce::StringArray AudioManager::splitPluginPaths(const juce::String& value)
{
    juce::StringArray folders;
    juce::String token;
    bool quoted = false;
    for (auto p = value.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r'))
        {
            if (token.isNotEmpty())
                folders.add(token);
            token.clear();
        }
        else
            token += juce::String::charToString(c);
    }
    if (token.isNotEmpty())
        folders.add(token);
    return folders;
}

void AudioManager::rescanDevices(IRescanProgress& progress)
{
    const std::lock_guard<std::mutex> oneScanAtATime(rescanLock);
    const ScanningFlag scanning(*this);
    const auto options = getRescanOptions();

    // A job that still calls into a device holds a lease on its plug-in: give it time to finish, so
    // that no library goes while it is in use. After the bound the plug-ins are let go all the same;
    // one that is still held is unloaded by its last holder.
    for (int waited = 0; arePluginsHeldOutside(); waited += leasePollMs)
    {
        if (waited >= options.leaseWaitMs)
        {
            LOG4CPLUS_WARN(logger(), "Rescan: devices still in use after "
                                         << waited << " ms; their plug-ins unload later");
            break;
        }
        if (waited == 0)
            LOG4CPLUS_INFO(logger(), "Rescan: waiting for devices in use");
        progress.waitingForDevicesInUse(waited);
        juce::Thread::sleep(leasePollMs);
    }

    const auto unloaded = getPlugins().size();
    unloadPlugins();
    if (unloaded > 0 && options.unloadPauseMs > 0)
    {
        LOG4CPLUS_DEBUG(logger(), "Rescan: " << unloaded << " plug-ins unloaded, pausing "
                                             << options.unloadPauseMs << " ms");
        juce::Thread::sleep(options.unloadPauseMs);
    }

    if (options.localPlaybackDevices)
    {
        auto local = std::make_shared<SPluginEntry>();
        local->plugin = options.localDeviceTypes
                            ? new JuceAudioDevicePlugin(kLocalPlaybackPluginName, options.localDeviceTypes())
                            : new JuceAudioDevicePlugin(kLocalPlaybackPluginName);
        local->version = 5; // its devices are Device2 objects
        LOG4CPLUS_DEBUG(logger(), "Loaded CoreAudio plugin");
        addPlugin(std::move(local));
    }

    setHostSelectionHook(&VelumoPluginDevice::onHostSelection);
    auto network = std::make_shared<SPluginEntry>();
    network->plugin = new VelumoPlugin(options.discovery, options.processorScan);
    network->version = 5;
    addPlugin(std::move(network));

    searchPluginFolder(getAppFolder(AppFolder::plugins));
    const auto extraPaths = SettingsManager::userSettings().getValue(settingkeys::dllPaths, {});
    for (const auto& folder : splitPluginPaths(extraPaths))
        searchPluginFolder(juce::File(folder));

    std::vector<SDeviceEntry> found;
    const auto plugins = getPlugins();
    const auto count = float(plugins.size());
    for (std::size_t i = 0; i < plugins.size(); ++i)
    {
        progress.setProgress(float(i) / count);
        scanDevices(found, plugins[i]);
        progress.setProgress(float(i + 1) / count);
    }
    setDevices(std::move(found));
    devicesRescanned();
}
