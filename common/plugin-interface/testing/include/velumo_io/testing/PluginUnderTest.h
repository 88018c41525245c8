#pragma once

#include <velumo_io/Plugin.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace velumo_io::testing
{

/** One plug-in object opened for a test; released (and its library closed) when destroyed. */
class PluginUnderTest
{
public:
    virtual ~PluginUnderTest() = default;
    virtual Plugin& plugin() = 0;
    /** The interface version the object implements: 5 gives Device2 devices. */
    virtual unsigned long interfaceVersion() const = 0;
};

/** How the contract suite obtains a fresh plug-in object for each test. */
struct PluginFactory
{
    /** Names the instantiation in test names: letters, digits and underscores only. */
    std::string name;
    std::function<std::unique_ptr<PluginUnderTest>()> open;
};

/** A plug-in object created in-process (as the host creates its built-in plug-ins). */
PluginFactory inProcessPlugin(std::string name, std::function<std::unique_ptr<Plugin>()> create,
                              unsigned long interfaceVersion = kCurrentInterfaceVersion);

/** A plug-in library opened with dlopen; the object is negotiated as the host does it (version 5,
    then 4) and released through ReleaseVersionedPluginObject before the library is closed. The
    factory fails the current test when the library does not open or serves neither version. */
PluginFactory libraryPlugin(std::string name, std::string libraryPath);

/** Test-name generator for INSTANTIATE_TEST_SUITE_P. */
struct PluginFactoryName
{
    template <typename ParamInfo> std::string operator()(const ParamInfo& info) const
    {
        return info.param.name;
    }
};

void PrintTo(const PluginFactory& factory, std::ostream* stream);

} // namespace velumo_io::testing
