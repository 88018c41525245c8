#pragma once

#include <velumo_io/PluginEntryPoints.h>

#include <memory>
#include <string>

namespace velumo_io::testing
{

/** A plug-in library opened with dlopen (lazy binding, local symbols, as the host opens it) and
    closed when destroyed. */
class PluginLibrary
{
public:
    /** Nothing, with the loader's message in `error`, when the library does not open. */
    static std::unique_ptr<PluginLibrary> open(const std::string& path, std::string* error = nullptr);
    ~PluginLibrary();

    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    /** The exported symbol, or null. */
    void* symbol(const char* name) const;

    GetVersionedPluginObjectFunction getVersionedPluginObject() const;
    ReleaseVersionedPluginObjectFunction releaseVersionedPluginObject() const;
    SetLogPathFunction setLogPath() const;

    const std::string& path() const { return path_; }

private:
    PluginLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}

    void* handle_;
    std::string path_;
};

} // namespace velumo_io::testing
