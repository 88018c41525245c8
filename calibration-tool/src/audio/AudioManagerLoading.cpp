// Loading, unloading and scanning of device plug-ins: the half of the registry that turns files and
// plug-in objects into device entries. Runs on the rescan worker.

#include "audio/AudioManager.h"
#include "audio/plugins/PluginLibraryFiles.h"
#include "utils/audio/StandardSampleRates.h"
#include "utils/features/FeatureHolder.h"
#include "utils/folders/AppFolders.h"
#include "utils/logging/PeerText.h"
#include "utils/plugins/DeviceLastError.h"
#include "utils/plugins/PluginCall.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"

#include <velumo_io/PluginEntryPoints.h>
#include <velumo_io/TextBuffer.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <dlfcn.h>

#include <map>

namespace
{
/** The plug-in libraries this build loads: "lib" + this filter, in any letter case. */
constexpr const char* pluginNameFilter = "HalvexOvrinIO";

log4cplus::Logger logger()
{
    return log4cplus::Logger::getRoot();
}

// With no entry in the feature table the limit is 4, so a library that offers neither the current
// interface version nor any version down to 4 is refused.
std::int32_t lowestAcceptedVersionFromFeatures()
{
    return static_cast<int>(FeatureHolder::get(featurekey::lowestPluginInterfaceVersion, 4));
}

// Takes the handle by reference and nulls it, so a second call on the same variable does nothing.
void closeLibrary(void*& library)
{
    if (library != nullptr)
        dlclose(library);
    library = nullptr;
}

/** Hands the library its log file and level when it exports SetLogPath. */
void setLibraryLogPath(void* library, const juce::File& file)
{
    // The export is optional: a library without it keeps its own logging and still counts as
    // loaded.
    const auto setLogPath =
        reinterpret_cast<velumo_io::SetLogPathFunction>(dlsym(library, velumo_io::kSetLogPathName));
    if (setLogPath == nullptr)
        return;

    // Both setting keys start with the file's base name, so each library can have its own target
    // and level. Without settings the log goes to a file of that name in the logs folder, at level
    // ERROR.
    const auto baseName = file.getFileNameWithoutExtension();
    auto& settings = SettingsManager::userSettings();
    const auto defaultTarget =
        getAppFolder(AppFolder::logs).getChildFile(baseName + ".log").getFullPathName();
    const auto target = settings.getValue(baseName + settingkeys::pluginLogTargetSuffix, defaultTarget);
    const auto levelName = settings.getValue(baseName + settingkeys::pluginLogLevelSuffix, "ERROR");
    // log4cplus's own level names; a name it does not know gives NOT_SET (-1).
    const int level = log4cplus::getLogLevelManager().fromString(levelName.toStdString());

    // The string stays alive across the call because the library gets a bare pointer into it. The
    // length passed is in UTF-8 bytes, which exceeds the character count for a path with accented
    // letters.
    const std::string utf8 = target.toStdString();
    guardedPluginCall(velumo_io::kSetLogPathName, file.getFullPathName(), false,
                      [&]
                      {
                          setLogPath(utf8.c_str(), static_cast<int>(utf8.size()), level);
                          return true;
                      });
    LOG4CPLUS_TRACE(logger(), "AudioManager: Plugin log path set to '" << utf8 << "'");
}

/** The rename table of the "NameRemap" setting: from -> to, a later entry replacing an earlier one. */
std::map<juce::String, juce::String> readNameRemap()
{
    std::map<juce::String, juce::String> table;
    // Without the setting the table is empty and every device keeps its own name.
    const auto xml = SettingsManager::userSettings().getXmlValue(settingkeys::nameRemap);
    if (xml == nullptr)
        return table;

    auto* entry = xml->getFirstChildElement();
    while (entry != nullptr && !entry->getTagName().equalsIgnoreCase("entry"))
        entry = entry->getNextElement();
    for (; entry != nullptr; entry = entry->getNextElement())
        table[entry->getStringAttribute("from")] = entry->getStringAttribute("to");
    return table;
}

juce::String fromUtf8(const char* text)
{
    return text != nullptr ? juce::String::fromUTF8(text) : juce::String();
}

/** The plug-in's type text for log lines; empty when the plug-in fails to give it. */
juce::String pluginTypeOf(const velumo_io::Plugin& plugin)
{
    return guardedPluginCall("type", {}, juce::String(), [&] { return fromUtf8(plugin.type()); });
}

/** Splits the device name text into plug-in type, device name and detail; see scanDevices. */
void splitDeviceName(AudioManager::SDeviceEntry& entry, const juce::String& text,
                     const velumo_io::Plugin& plugin)
{
    // "A|B|C|D" gives type "A", name "B" and detail "C"; whatever follows the third bar is
    // dropped. "A|B" leaves the detail empty. Text without a bar is the name as a whole, and the
    // plug-in supplies the type.
    const int first = text.indexOfChar('|');
    if (first < 0)
    {
        entry.type = fromUtf8(plugin.type());
        entry.name = text;
        return;
    }
    entry.type = text.substring(0, first);
    const int second = text.indexOfChar(first + 1, '|');
    entry.name = second < 0 ? text.substring(first + 1) : text.substring(first + 1, second);
    if (second >= 0)
    {
        const int third = text.indexOfChar(second + 1, '|');
        entry.detail = third < 0 ? text.substring(second + 1) : text.substring(second + 1, third);
    }
}

/** Turns one device into an entry; false when the device is not usable. May throw (plug-in calls). */
bool makeDeviceEntry(AudioManager::SDeviceEntry& entry, velumo_io::Device& device,
                     const AudioManager::PluginLease& plugin,
                     const std::map<juce::String, juce::String>& renames)
{
    // Comes first so that the entry already carries a name if a later device call throws;
    // scanDevices logs that name.
    splitDeviceName(entry, fromUtf8(device.name()), *plugin->plugin);
    entry.plugin = plugin->plugin;
    entry.device = &device;
    // A version 5 plug-in hands out Device2 objects by contract.
    entry.device2 = plugin->version >= 5 ? static_cast<velumo_io::Device2*>(&device) : nullptr;
    // The lease keeps the library loaded for as long as this entry or a copy of it exists; the raw
    // plug-in and device pointers set above depend on it.
    entry.owner = plugin;

    // Only for log lines: the name is the device's own text.
    const auto key = quotePeerText(entry.type + ":" + entry.name);
    LOG4CPLUS_INFO(logger(), "Loading '" << key.toStdString() << "'...");

    unsigned int rate = 0;
    // Asking for index 0 is enough to learn whether the device has any rate; the value itself is
    // not used.
    if (!device.enumerateSamplerates(0, &rate))
    {
        LOG4CPLUS_ERROR(logger(), "Device '" << key.toStdString() << "' supports NO samplerates, disabled!");
        // Read once and kept, since a device may hand its error text over so that a second reading
        // comes back empty.
        const auto error = quotePeerText(readDeviceLastError(device));
        // A device without rates is dropped when it gives no reason or reports "invalid device".
        // With another reason it stays listed: name "Out" and error "busy" become "Out (busy)".
        if (error.isEmpty())
            return false;
        LOG4CPLUS_ERROR(logger(),
                        "Device '" << key.toStdString() << "' last error: '" << error.toStdString() << "'");
        entry.name << " (" << error << ")";
        if (error.contains("invalid device"))
            return false;
        // Otherwise listed with its error in its name.
    }

    // For a version 4 plug-in there is nothing to ask, and the entry keeps its default of
    // connected.
    if (entry.device2 != nullptr)
        entry.connected = entry.device2->isConnected();

    // The lookup uses the name as it stands now, including an error suffix added above. Only the
    // name is replaced; the type stays, so the "type:name" key of a renamed device changes in its
    // second part.
    const auto renamed = renames.find(entry.name);
    if (renamed != renames.end())
        entry.name = renamed->second;
    return true;
}
} // namespace

// Runs when the last lease is dropped, on whichever thread drops it. An entry that was already
// unloaded has both pointers null and is left alone.
AudioManager::SPluginEntry::~SPluginEntry()
{
    if (plugin != nullptr || library != nullptr)
        unloadPlugin(*this);
}

void AudioManager::loadPlugin(SPluginEntry& entry, const juce::File& file)
{
    loadPlugin(entry, file, lowestAcceptedVersionFromFeatures());
}

void AudioManager::loadPlugin(SPluginEntry& entry, const juce::File& file, std::int32_t lowestAcceptedVersion)
{
    // Emptying the entry first means that each early return below leaves it empty, and that a
    // reused entry gives up its previous plug-in.
    unloadPlugin(entry);

    // The whole base name has to match: "libHalvexOvrinIO.so" passes, while "libHalvexOvrinIO2.so"
    // and "libHalvexOvrinIO.so.5" are skipped, the latter because only the last extension is
    // removed.
    if (!file.getFileNameWithoutExtension().equalsIgnoreCase(juce::String("lib") + pluginNameFilter))
    {
        LOG4CPLUS_INFO(logger(), "AudioManager: Skipping DLL due to name filter");
        return;
    }

    const auto path = file.getFullPathName();
    LOG4CPLUS_TRACE(logger(), "AudioManager: Checking DLL '" << path.toStdString() << "'");

    // RTLD_LOCAL keeps the library's symbols out of the lookup of libraries loaded later; the
    // entry points are fetched through this handle instead.
    void* library = dlopen(path.toRawUTF8(), RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr)
        return;

    const auto getObject = reinterpret_cast<velumo_io::GetVersionedPluginObjectFunction>(
        dlsym(library, velumo_io::kGetVersionedPluginObjectName));
    if (getObject == nullptr)
    {
        LOG4CPLUS_TRACE(logger(), "AudioManager: DLL entry point not found");
        closeLibrary(library);
        return;
    }

    // Versions below 1 do not exist: a lower limit in the table ends the count-down there.
    const std::int32_t lowest = juce::jmax(lowestAcceptedVersion, 1);
    velumo_io::Plugin* plugin = nullptr;
    auto version = static_cast<std::int32_t>(velumo_io::kCurrentInterfaceVersion);
    for (;; --version)
    {
        // Checked before the call, so a limit above the current version fails without asking the
        // library at all. With current version 5 and limit 4, versions 5 and 4 are tried and the
        // step to 3 ends the search.
        if (version < lowest)
        {
            LOG4CPLUS_ERROR(logger(), "Failed loading plugin '" << path.toStdString()
                                                                << "', plugin is not of supported versions");
            closeLibrary(library);
            return;
        }
        // An exception yields the null fallback and so counts as "version not offered"; the next
        // lower version is tried.
        plugin = guardedPluginCall(velumo_io::kGetVersionedPluginObjectName, path,
                                   static_cast<velumo_io::Plugin*>(nullptr),
                                   [&] { return getObject(static_cast<unsigned long>(version)); });
        if (plugin != nullptr)
            break;
    }

    LOG4CPLUS_TRACE(logger(), "AudioManager: Plugin instantiated");
    // The entry is filled only once a plug-in object exists, so a non-null library in it means
    // that the load succeeded. From here on the entry owns the handle and closes it.
    entry.library = library;
    entry.plugin = plugin;
    entry.version = version;

    setLibraryLogPath(library, file);
}

void AudioManager::searchPluginFolder(const juce::File& folder)
{
    LOG4CPLUS_INFO(logger(), "Searching for plugin DLLs (API version="
                                 << velumo_io::kCurrentInterfaceVersion << ") in '"
                                 << folder.getFullPathName().toStdString() << "'...");
    for (const auto& path : findPluginLibraries(folder))
    {
        auto entry = std::make_shared<SPluginEntry>();
        loadPlugin(*entry, juce::File(path));
        // A skipped or failed file leaves an empty entry, which is discarded here with nothing to
        // unload.
        if (entry->library == nullptr)
            continue;
        LOG4CPLUS_INFO(logger(), "Loaded plugin DLL '" << path.toStdString() << "'");
        addPlugin(std::move(entry));
    }
}

void AudioManager::unloadPlugin(SPluginEntry& entry)
{
    // The library handle decides how the object is destroyed: an object from a library goes back
    // through that library's release function, a built-in one is deleted.
    if (entry.library != nullptr)
    {
        if (entry.plugin != nullptr)
        {
            const auto release = reinterpret_cast<velumo_io::ReleaseVersionedPluginObjectFunction>(
                dlsym(entry.library, velumo_io::kReleaseVersionedPluginObjectName));
            if (release != nullptr)
                guardedPluginCall(velumo_io::kReleaseVersionedPluginObjectName, {}, false,
                                  [&]
                                  {
                                      release(entry.plugin);
                                      return true;
                                  });
        }
        entry.plugin = nullptr;
        // Must follow the release, because the object's code lives in the library and is unmapped
        // once the last handle to it is closed.
        closeLibrary(entry.library);
    }
    else
    {
        // An empty entry also comes this way, as on the first load into it; deleting null does
        // nothing.
        delete entry.plugin; // a built-in plug-in
        entry.plugin = nullptr;
    }
    entry.version = 0;
}

void AudioManager::scanDevices(std::vector<SDeviceEntry>& found, const PluginLease& entry)
{
    if (entry == nullptr || entry->plugin == nullptr)
        return;
    velumo_io::Plugin& plugin = *entry->plugin;

    // A plug-in whose scan throws contributes no devices; the other plug-ins are scanned all the same.
    const bool scanned = guardedPluginCall("scanForDevices", pluginTypeOf(plugin), false,
                                           [&]
                                           {
                                               // Has to run before the enumeration below, which
                                               // reads out the devices it found.
                                               plugin.scanForDevices();
                                               return true;
                                           });
    if (!scanned)
        return;

    // Read once per plug-in, so all its devices are renamed by the same table.
    const auto renames = readNameRemap();
    // The device count is not known in advance: the loop ends when enumDevices returns false, or
    // throws, which gives the same fallback. Devices added before that are kept.
    for (unsigned int index = 0;; ++index)
    {
        velumo_io::Device* device = nullptr;
        if (!guardedPluginCall("enumDevices", {}, false, [&] { return plugin.enumDevices(index, &device); }))
            break;
        // A null device with a successful return is a gap in the numbering, not the end of the
        // list.
        if (device == nullptr)
            continue;

        // Declared outside the try block so that the handler can still log the name, which is
        // empty if the failure came before it was read.
        SDeviceEntry deviceEntry;
        try
        {
            if (makeDeviceEntry(deviceEntry, *device, entry, renames))
                found.push_back(deviceEntry);
        }
        catch (...)
        {
            LOG4CPLUS_ERROR(logger(),
                            "Unknown exception ('" << quotePeerText(deviceEntry.name).toStdString() << "')");
        }
    }
}

std::vector<std::uint32_t> AudioManager::getSystemSamplerates()
{
    return utility::standardSampleRates();
}
