// The library's exported entry points and module hooks. Nothing crosses the boundary as an
// exception: every entry point catches everything and answers with its failure result.

#include "InstanceHandler.h"
#include "ModulePath.h"
#include "PluginImpl.h"

#include "log/PluginLog.h"

#include <velumo_io/PluginEntryPoints.h>

#include <log4cplus/config.hxx>

#include <dlfcn.h>

#include <cstdio>
#include <type_traits>

static_assert(
    std::is_same_v<decltype(&GetVersionedPluginObject), velumo_io::GetVersionedPluginObjectFunction>);
static_assert(
    std::is_same_v<decltype(&ReleaseVersionedPluginObject), velumo_io::ReleaseVersionedPluginObjectFunction>);
static_assert(std::is_same_v<decltype(&SetLogPath), velumo_io::SetLogPathFunction>);

namespace
{

/** Keeps the log library loaded for the rest of the process once the plug-in has loaded it. It
    starts a thread pool when it loads; unloaded together with the plug-in (a host that loaded
    neither), those threads can still be running when its code is unmapped, which ends the host. */
void keepLogLibraryLoaded()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&log4cplus::initialize), &info) != 0 && info.dli_fname != nullptr)
        ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

__attribute__((constructor)) void initializer()
{
    std::printf("[%s] initializer()\n", __FILE__);
    std::fflush(stdout);
    try
    {
        keepLogLibraryLoaded();
        log4cplus::initialize();
        // The log hierarchy first, so that it outlives the plug-in objects at unload.
        ovrinio::pluginLogHierarchy();
        ovrinio::InstanceHandler::get();
        ovrinio::InstanceHandler::destroyAll();
    }
    catch (...)
    {
    }
}

__attribute__((destructor)) void finalizer()
{
    std::printf("[%s] finalizer()\n", __FILE__);
    std::fflush(stdout);
    try
    {
        ovrinio::InstanceHandler::destroyAll();
    }
    catch (...)
    {
    }
}

} // namespace

extern "C" velumo_io::Plugin* GetVersionedPluginObject(unsigned long version)
{
    try
    {
        if (version != velumo_io::kCurrentInterfaceVersion)
            return nullptr;
        auto settings = std::make_unique<ovrinio::PluginSettings>(
            ovrinio::PluginSettings::fileBeside(ovrinio::ownModuleFile()));
        auto plugin = std::make_unique<ovrinio::PluginImpl>(std::move(settings));
        if (plugin->type() == nullptr)
            return nullptr;
        return ovrinio::InstanceHandler::get().add(std::move(plugin));
    }
    catch (...)
    {
        return nullptr;
    }
}

extern "C" void ReleaseVersionedPluginObject(velumo_io::Plugin* plugin)
{
    if (plugin == nullptr)
        return;
    try
    {
        ovrinio::InstanceHandler::get().release(plugin);
    }
    catch (...)
    {
    }
    try
    {
        ovrinio::removePluginLogFile();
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
        if (path != nullptr && length < 0)
            text = path;
        else if (path != nullptr && length > 0 && path[0] != '\0')
            text.assign(path, static_cast<std::size_t>(length));
        ovrinio::setPluginLogFile(text, level);
    }
    catch (...)
    {
    }
}
