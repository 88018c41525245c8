// The plug-in contract, run against the in-process fake in the shapes host tests use.

#include "FakePluginFactory.h"

#include <velumo_io/testing/PluginContract.h>

namespace velumo_io::testing
{
namespace
{
// Each entry varies one thing: PlainDevice resets the typical device to a default script, Version4
// passes another interface version, and NoDevices keeps the device list empty. The factory builds
// a new plug-in from its script each time, so no state passes between tests.
INSTANTIATE_TEST_SUITE_P(
    Fake, PluginContractTest,
    ::testing::Values(fakePluginFactory("Typical", typicalPluginScript()),
                      fakePluginFactory("PlainDevice",
                                        oneDevice([](FakeDeviceScript& device) { device = {}; })),
                      fakePluginFactory("ErrorClearedOnRead", oneDevice(
                                                                  [](FakeDeviceScript& device)
                                                                  {
                                                                      // The three escaped bytes are one dash in UTF-8, so
                                                                      // the error text holds a character that a cut at an
                                                                      // arbitrary byte could split.
                                                                      device.lastError =
                                                                          "Verbindung unterbrochen "
                                                                          "\xe2\x80\x94 erneut versuchen";
                                                                      device.clearErrorOnRead = true;
                                                                  })),
                      fakePluginFactory("Version4", typicalPluginScript(), 4),
                      fakePluginFactory("NoDevices", FakePluginScript{})),
    PluginFactoryName{});
} // namespace
} // namespace velumo_io::testing
