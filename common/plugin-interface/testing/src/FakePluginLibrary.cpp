// Entry points of libFakeVelumoPlugin, a plug-in library around FakePlugin for tests of library
// loading. Its answers come from a file beside the library: the library's file name without
// extension followed by ".fakeplugin", holding key=value pairs separated by ";" or line breaks:
//   Type, Manufacturer, Version, Date   the plug-in texts
//   InterfaceVersions                   the versions GetVersionedPluginObject serves, e.g. "4,5" (default 5)
//   Devices                             device names separated by "," (default: the typical devices)
//   Journal                             a file to which every entry-point call appends one line
//   PluginThrows                        plug-in operations that throw, e.g. "scanForDevices"
//   Device<n>Throws                     operations of the n-th device (from 0) that throw, e.g. "name"
//   Device<n>Rates                      its sample rates, e.g. "48000,96000"; empty: none
//   Device<n>LastError                  its last-error text
//   Device<n>Connected                  "false": the device is not reachable now
// Without the file the library serves version 5 with typicalPluginScript().

#include <velumo_io/KeyValueText.h>
#include <velumo_io/PluginEntryPoints.h>
#include <velumo_io/testing/FakePlugin.h>

#include <dlfcn.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <type_traits>
#include <vector>

static_assert(
    std::is_same_v<decltype(&GetVersionedPluginObject), velumo_io::GetVersionedPluginObjectFunction>);
static_assert(
    std::is_same_v<decltype(&ReleaseVersionedPluginObject), velumo_io::ReleaseVersionedPluginObjectFunction>);
static_assert(std::is_same_v<decltype(&SetLogPath), velumo_io::SetLogPathFunction>);

namespace
{
using velumo_io::KeyValueText;
using velumo_io::testing::FakePlugin;
using velumo_io::testing::FakePluginScript;

std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> items;
    std::stringstream stream(text);
    for (std::string item; std::getline(stream, item, ',');)
        if (!item.empty())
            items.push_back(item);
    return items;
}

struct LibraryConfig
{
    FakePluginScript script = velumo_io::testing::typicalPluginScript();
    std::vector<unsigned long> versions = {velumo_io::kCurrentInterfaceVersion};
    std::string journal;
};

std::string ownConfigPath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&GetVersionedPluginObject), &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        path.erase(dot);
    return path + ".fakeplugin";
}

LibraryConfig readConfig()
{
    LibraryConfig config;
    std::ifstream file(ownConfigPath());
    if (!file)
        return config;
    std::string text(std::istreambuf_iterator<char>(file), {});
    std::replace(text.begin(), text.end(), '\n', ';');
    std::erase(text, '\r');
    const auto pairs = KeyValueText::parse(text);
    if (!pairs)
        return config;

    FakePluginScript& script = config.script;
    script.type = pairs->getText("Type").value_or(script.type);
    script.manufacturer = pairs->getText("Manufacturer").value_or(script.manufacturer);
    script.version = pairs->getText("Version").value_or(script.version);
    script.date = pairs->getText("Date").value_or(script.date);
    if (const auto devices = pairs->getText("Devices"))
    {
        const auto templateDevice = velumo_io::testing::typicalDeviceScript();
        script.devices.clear();
        for (const std::string& name : splitList(*devices))
        {
            script.devices.push_back(templateDevice);
            script.devices.back().name = name;
        }
    }
    if (const auto throwing = pairs->getText("PluginThrows"))
        for (const std::string& operation : splitList(*throwing))
            script.throwingOperations.insert(operation);
    for (std::size_t n = 0; n < script.devices.size(); ++n)
    {
        auto& device = script.devices[n];
        const std::string prefix = "Device" + std::to_string(n);
        if (const auto throwing = pairs->getText(prefix + "Throws"))
            for (const std::string& operation : splitList(*throwing))
                device.throwingOperations.insert(operation);
        if (const auto rates = pairs->getText(prefix + "Rates"))
        {
            device.sampleRates.clear();
            for (const std::string& rate : splitList(*rates))
                device.sampleRates.push_back(static_cast<unsigned int>(std::stoul(rate)));
        }
        if (const auto error = pairs->getText(prefix + "LastError"))
            device.lastError = *error;
        if (const auto connected = pairs->getText(prefix + "Connected"))
            device.connected = *connected != "false";
    }
    if (const auto versions = pairs->getText("InterfaceVersions"))
    {
        config.versions.clear();
        for (const std::string& version : splitList(*versions))
            config.versions.push_back(std::stoul(version));
    }
    config.journal = pairs->getText("Journal").value_or("");
    return config;
}

// The plug-in objects handed out and not yet released; destroyed at the latest when the library
// is unloaded.
class Instances
{
public:
    ~Instances() { journal("unload " + std::to_string(plugins_.size())); }

    static Instances& get()
    {
        static Instances instances;
        return instances;
    }

    void journal(const std::string& line) const
    {
        if (config_.journal.empty())
            return;
        std::ofstream(config_.journal, std::ios::app) << line << '\n';
    }

    velumo_io::Plugin* create(unsigned long version)
    {
        const std::lock_guard lock(mutex_);
        const bool served =
            std::find(config_.versions.begin(), config_.versions.end(), version) != config_.versions.end();
        journal("GetVersionedPluginObject " + std::to_string(version) + (served ? " -> plugin" : " -> null"));
        if (!served)
            return nullptr;
        plugins_.push_back(std::make_unique<FakePlugin>(config_.script));
        return plugins_.back().get();
    }

    void release(velumo_io::Plugin* plugin)
    {
        const std::lock_guard lock(mutex_);
        const auto found = std::find_if(plugins_.begin(), plugins_.end(),
                                        [plugin](const auto& owned) { return owned.get() == plugin; });
        journal(std::string("ReleaseVersionedPluginObject ") + (plugin == nullptr         ? "null"
                                                                : found != plugins_.end() ? "known"
                                                                                          : "unknown"));
        if (found != plugins_.end())
            plugins_.erase(found);
    }

private:
    Instances() : config_(readConfig()) {}

    std::mutex mutex_;
    const LibraryConfig config_;
    std::vector<std::unique_ptr<FakePlugin>> plugins_;
};
} // namespace

extern "C" velumo_io::Plugin* GetVersionedPluginObject(unsigned long version)
{
    try
    {
        return Instances::get().create(version);
    }
    catch (...)
    {
        return nullptr;
    }
}

extern "C" void ReleaseVersionedPluginObject(velumo_io::Plugin* plugin)
{
    try
    {
        Instances::get().release(plugin);
    }
    catch (...)
    {
    }
}

extern "C" void SetLogPath(const char* path, int length, int level)
{
    try
    {
        std::string text;
        if (path != nullptr)
            text = length < 0 ? std::string(path) : std::string(path, static_cast<std::size_t>(length));
        Instances::get().journal("SetLogPath " + text + " " + std::to_string(level));
    }
    catch (...)
    {
    }
}
