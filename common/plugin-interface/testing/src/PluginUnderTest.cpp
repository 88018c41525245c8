/*
 * Lets the same tests run on a plugin built inside the test process and on one loaded from a
 * shared library. Both factory functions return a name and a callable, and nothing is created or
 * opened until the callable runs. The in-process path owns its plugin, while the library path gets
 * a raw pointer from the exported create function and gives it back through the exported release
 * function.
 */
#include <velumo_io/testing/PluginUnderTest.h>

#include <velumo_io/testing/PluginLibrary.h>

#include <gtest/gtest.h>

namespace velumo_io::testing
{
namespace
{
class InProcessPlugin final : public PluginUnderTest
{
public:
    InProcessPlugin(std::unique_ptr<Plugin> plugin, unsigned long version)
        : plugin_(std::move(plugin)), version_(version)
    {
    }
    Plugin& plugin() override { return *plugin_; }
    unsigned long interfaceVersion() const override { return version_; }

private:
    std::unique_ptr<Plugin> plugin_;
    unsigned long version_;
};

class LibraryPlugin final : public PluginUnderTest
{
public:
    LibraryPlugin(std::unique_ptr<PluginLibrary> library, Plugin* plugin, unsigned long version)
        : library_(std::move(library)), plugin_(plugin), version_(version)
    {
    }
    // The body runs before the members are destroyed, so the release function's code is still
    // loaded when it is called.
    ~LibraryPlugin() override
    {
        if (const auto release = library_->releaseVersionedPluginObject())
            release(plugin_);
    }
    Plugin& plugin() override { return *plugin_; }
    unsigned long interfaceVersion() const override { return version_; }

private:
    std::unique_ptr<PluginLibrary> library_; // closed after the object is released
    Plugin* plugin_;
    unsigned long version_;
};

constexpr unsigned long kOldestTestedVersion = 4;
} // namespace

PluginFactory inProcessPlugin(std::string name, std::function<std::unique_ptr<Plugin>()> create,
                              unsigned long interfaceVersion)
{
    return {std::move(name),
            [create = std::move(create), interfaceVersion]() -> std::unique_ptr<PluginUnderTest>
            {
                return std::make_unique<InProcessPlugin>(create(), interfaceVersion);
            }};
}

PluginFactory libraryPlugin(std::string name, std::string libraryPath)
{
    return {std::move(name),
            [libraryPath = std::move(libraryPath)]() -> std::unique_ptr<PluginUnderTest>
            {
                std::string error;
                auto library = PluginLibrary::open(libraryPath, &error);
                if (!library)
                {
                    // ADD_FAILURE marks the test as failed but does not end it, so the null result
                    // is what tells the caller to stop.
                    ADD_FAILURE() << "cannot open " << libraryPath << ": " << error;
                    return nullptr;
                }
                const auto create = library->getVersionedPluginObject();
                if (create == nullptr)
                {
                    ADD_FAILURE() << libraryPath << " does not export " << kGetVersionedPluginObjectName;
                    return nullptr;
                }
                // Tries the newest version first and keeps the first one that yields an object.
                // The counter is unsigned, so the lower bound must stay above 0 or the loop would
                // never end.
                for (unsigned long version = kCurrentInterfaceVersion; version >= kOldestTestedVersion;
                     --version)
                    if (Plugin* plugin = create(version))
                        return std::make_unique<LibraryPlugin>(std::move(library), plugin, version);
                ADD_FAILURE() << libraryPath << " serves no interface version from 4 to 5";
                return nullptr;
            }};
}

void PrintTo(const PluginFactory& factory, std::ostream* stream)
{
    *stream << factory.name;
}

} // namespace velumo_io::testing
