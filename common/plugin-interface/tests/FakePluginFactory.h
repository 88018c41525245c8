#pragma once

#include <velumo_io/testing/FakePlugin.h>
#include <velumo_io/testing/PluginUnderTest.h>

#include <functional>
#include <string>

namespace velumo_io::testing
{

/** A contract-suite factory that makes a fresh FakePlugin from `script` for every test. */
inline PluginFactory fakePluginFactory(std::string name, FakePluginScript script,
                                       unsigned long version = kCurrentInterfaceVersion)
{
    return inProcessPlugin(
        std::move(name), [script] { return std::make_unique<FakePlugin>(script); }, version);
}

/** A plug-in with one typical device, changed by `change`. */
inline FakePluginScript oneDevice(const std::function<void(FakeDeviceScript&)>& change)
{
    FakePluginScript script;
    script.devices = {typicalDeviceScript()};
    change(script.devices.front());
    return script;
}

} // namespace velumo_io::testing
