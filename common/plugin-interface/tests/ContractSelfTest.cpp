// Faulty fakes for the contract suite: CTest runs each case with a filter and passes only when the
// suite reports the fault it was built to find (see CMakeLists.txt).

#include "FakePluginFactory.h"

#include <velumo_io/testing/PluginContract.h>

namespace velumo_io::testing
{
namespace
{
// Each entry edits the script of a single device to plant one fault, so a reported failure points
// to one rule. Fixed results make an operation answer the same whatever its arguments are: start
// returns Result_kOk for every rate. The last argument generates the test names that the filters
// select by, so renaming a case may also require a change to its filter.
INSTANTIATE_TEST_SUITE_P(
    Faulty, PluginContractTest,
    ::testing::Values(
        fakePluginFactory("DescendingRates", oneDevice(
                                                 [](FakeDeviceScript& device) {
                                                     // The order is the planted fault; the rates
                                                     // themselves are ordinary ones.
                                                     device.sampleRates = {96000, 48000, 44100};
                                                 })),
        fakePluginFactory("StartIgnoresTheRate",
                          oneDevice([](FakeDeviceScript& device)
                                    { device.scriptedResults["start"] = Result_kOk; })),
        fakePluginFactory("UnknownCapabilityBit",
                          oneDevice([](FakeDeviceScript& device) { device.capabilities |= 0x80000000u; })),
        fakePluginFactory("TopologyTextWithBlanks", oneDevice(
                                                        [](FakeDeviceScript& device) {
                                                            // Only the FIIR text for 48000 is replaced, so the
                                                            // suite finds the fault only if it queries that
                                                            // topology at that rate. The same text without the
                                                            // blanks around the equals sign is well formed.
                                                            device.topologies["FIIR"][48000] =
                                                                "NbrOfFIRTaps = 1000;NbrOfIIRSections=30";
                                                        })),
        fakePluginFactory("ChannelNamesAlwaysOk",
                          oneDevice([](FakeDeviceScript& device)
                                    { device.scriptedResults["getOutputChannelName"] = Result_kOk; })),
        fakePluginFactory(
            "StimulusNumberWithUnit",
            oneDevice([](FakeDeviceScript& device)
                      { device.stimulusTexts[Device::kSineLogSweep][48000] = "StartFreq=20Hz;Length=1"; })),
        fakePluginFactory("LastErrorIgnoresTheBuffer",
                          oneDevice([](FakeDeviceScript& device)
                                    { device.scriptedResults["getLastErrorMessage"] = Result_kOk; })),
        fakePluginFactory("ThrowingDevice",
                          oneDevice([](FakeDeviceScript& device)
                                    { device.throwingOperations.insert("getCapabilities"); })),
        fakePluginFactory("FilterBeyondTheOutputs",
                          oneDevice(
                              [](FakeDeviceScript& device) {
                                  // The last field of the filter is its channel, and 9 is meant to
                                  // lie beyond the outputs of the device.
                                  device.filterSets = {{{"Set", "FIIR", {{"Far", "FIIR", 9}}}}};
                              }))),
    PluginFactoryName{});
} // namespace
} // namespace velumo_io::testing
