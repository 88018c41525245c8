/*
 * Owns one dlopen handle for the lifetime of an object: open() returns the owner or null with an
 * error text, and the destructor closes the handle. The typed getters cast what symbol() finds and
 * give null for a missing export, so callers test the pointer first.
 */
#include <velumo_io/testing/PluginLibrary.h>

#include <dlfcn.h>

namespace velumo_io::testing
{

std::unique_ptr<PluginLibrary> PluginLibrary::open(const std::string& path, std::string* error)
{
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr)
    {
        if (error != nullptr)
        {
            // dlerror() clears its text when read and may return null, so it is called once and
            // kept.
            const char* message = dlerror();
            *error = message != nullptr ? message : "dlopen failed";
        }
        return nullptr;
    }
    return std::unique_ptr<PluginLibrary>(new PluginLibrary(handle, path));
}

PluginLibrary::~PluginLibrary()
{
    dlclose(handle_);
}

void* PluginLibrary::symbol(const char* name) const
{
    return dlsym(handle_, name);
}

GetVersionedPluginObjectFunction PluginLibrary::getVersionedPluginObject() const
{
    return reinterpret_cast<GetVersionedPluginObjectFunction>(symbol(kGetVersionedPluginObjectName));
}

ReleaseVersionedPluginObjectFunction PluginLibrary::releaseVersionedPluginObject() const
{
    return reinterpret_cast<ReleaseVersionedPluginObjectFunction>(symbol(kReleaseVersionedPluginObjectName));
}

SetLogPathFunction PluginLibrary::setLogPath() const
{
    return reinterpret_cast<SetLogPathFunction>(symbol(kSetLogPathName));
}

} // namespace velumo_io::testing
