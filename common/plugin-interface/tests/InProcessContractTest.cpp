// The plug-in contract, run against the in-process fake in the shapes host tests use.

#include <velumo_io/testing/FakePlugin.h>
#include <velumo_io/testing/PluginContract.h>

namespace velumo_io::testing
{
namespace
{
PluginFactory fakeWith(std::string name, FakePluginScript script,
                       unsigned long version = kCurrentInterfaceVersion)
{
    return inProcessPlugin(
        std::move(name), [script] { return std::make_unique<FakePlugin>(script); }, version);
}

FakePluginScript plainDevices()
{
    FakePluginScript script;
    script.devices = {FakeDeviceScript{}};
    return script;
}

FakePluginScript errorClearingDevice()
{
    FakePluginScript script;
    FakeDeviceScript device = typicalDeviceScript();
    device.lastError = "Verbindung zur Einheit unterbrochen \xe2\x80\x94 erneut versuchen";
    device.clearErrorOnRead = true;
    device.keepsErrorText = true;
    script.devices = {device};
    return script;
}

INSTANTIATE_TEST_SUITE_P(Fake, PluginContractTest,
                         ::testing::Values(fakeWith("Typical", typicalPluginScript()),
                                           fakeWith("PlainDevice", plainDevices()),
                                           fakeWith("ErrorClearedOnRead", errorClearingDevice()),
                                           fakeWith("Version4", typicalPluginScript(), 4),
                                           fakeWith("NoDevices", FakePluginScript{})),
                         PluginFactoryName{});
} // namespace
} // namespace velumo_io::testing
