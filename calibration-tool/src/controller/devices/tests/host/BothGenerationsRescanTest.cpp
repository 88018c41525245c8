// The application's device host with the real plug-in library: two copies of libHalvexOvrinIO.so
// in the "Plugins" folder (gen1/ naming the first-generation simulator, gen2/ the endpoint
// simulator), loaded, scanned and listed by the rescan job. The simulators run as programs on
// loopback, as a user would run them.
#include "controller/devices/tests/host/PluginFolder.h"
#include "controller/devices/tests/host/SimulatorProgram.h"
#include "utils/testsupport/TemporaryHome.h"

#include <velumo_io/FilterSet.h>
#include <velumo_io/IProgressCallback.h>

namespace
{
using hosttest::SimulatorProgram;

// Both simulators are members, so they run before SetUp reads their ports into the plug-in
// settings. TearDown releases the host while they still run. The members then go in reverse order:
// simulators before the temporary home, and JUCE last.
class BothGenerations : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The port stays 0 when a program ends early or prints no listening line within 20
        // seconds. A fatal failure in SetUp also skips the test body, so no rescan runs without
        // both simulators.
        ASSERT_GT(firstGeneration.port, 0) << "tcp-device-sim did not start";
        ASSERT_GT(endpoint.port, 0) << "endpoint-sim did not start";

        hosttest::useLoopbackHost();
        const auto plugins = getAppFolder(AppFolder::plugins);
        hosttest::installPlugin(plugins.getChildFile("gen1"),
                                hosttest::deviceSettings(firstGeneration.port, 1, "true"));
        hosttest::installPlugin(plugins.getChildFile("gen2"),
                                hosttest::deviceSettings(endpoint.port, 2, "5000"));
    }

    void TearDown() override { hosttest::releaseHost(); }

    void rescan() { hosttest::rescan(receiver); }
    std::vector<AudioManager::SDeviceEntry> devices() const { return hosttest::registeredDevices(); }

    // Declared first so that JUCE's message handling is up before the other members and outlives
    // them; rescan() runs the message loop.
    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;
    SimulatorProgram firstGeneration{{TCP_DEVICE_SIM_PROGRAM, "--port", "0", "--layout", "5.1"}};
    SimulatorProgram endpoint{{ENDPOINT_SIM_PROGRAM, "--port", "0", "--config",
                               VELUMO_SOURCE_DIR "/tools/endpoint-sim/example-5.1-dual-rate.txtpb"}};
    hosttest::RescanReceiver receiver;
};

TEST_F(BothGenerations, TheRescanJobLoadsBothCopiesAndListsBothDevices)
{
    rescan();
    EXPECT_EQ(AudioManager::getInstance()->getPlugins().size(), 3u) << "the network plug-in and two copies";

    const auto found = devices();
    // Fatal, because the lines below index both entries.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].type + ":" + found[0].name + "/" + found[0].detail, "Halvex:Sim Processor/Main");
    EXPECT_EQ(found[1].type + ":" + found[1].name, "Halvex:Endpoint Simulator 5.1 DR");
    for (const auto& device : found)
    {
        SCOPED_TRACE(device.name.toStdString());
        ASSERT_NE(device.device, nullptr);
        EXPECT_TRUE(device.connected);
        EXPECT_EQ(device.device->maxNoOfOutputChannels(), 6u) << "a 5.1 layout";
        EXPECT_NE(device.device->getCapabilities() & 0x10u, 0u) << "filter slots";
        EXPECT_GT(device.device->getNumberOfSlots(), 0u);
        unsigned int rate = 0;
        EXPECT_TRUE(device.device->enumerateSamplerates(0, &rate));
        EXPECT_GT(rate, 0u);
        EXPECT_NE(device.owner, nullptr);
    }
    EXPECT_NE(found[0].owner, found[1].owner) << "each device from its own copy of the library";
    EXPECT_EQ(found[1].device->getNumberOfSlots(), 4u) << "the endpoint configuration's slots";
}

// The second rescan starts with a filled registry. Devices added without dropping the old entries
// would make 4, and copies loaded again beside the old ones would make 5 plug-ins.
TEST_F(BothGenerations, ARescanReplacesTheDevicesWithTheSameTwo)
{
    rescan();
    rescan();
    const auto found = devices();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].name, "Sim Processor");
    EXPECT_EQ(found[1].name, "Endpoint Simulator 5.1 DR");
    EXPECT_EQ(AudioManager::getInstance()->getPlugins().size(), 3u);
}
} // namespace

namespace
{
// Answers true to both callbacks and keeps the latest fraction, so that a test can see how far a
// transfer reported.
class AcceptingProgress : public velumo_io::IProgressCallback
{
public:
    bool message(const char*, int) override { return true; }
    bool progress(float fraction) override
    {
        last = fraction;
        return true;
    }
    // Lies outside the range of a fraction, so a transfer that reports nothing fails the check for
    // 1.0.
    float last = -1.0f;
};

TEST_F(BothGenerations, EachDeviceFromTheRegistryTakesAndDropsAFilterSet)
{
    rescan();
    const auto found = devices();
    ASSERT_EQ(found.size(), 2u);
    const auto xml = juce::File(VELUMO_SOURCE_DIR "/device-plugin/topology/tests/reference/two_rate_set.xml")
                         .loadFileAsString()
                         .toStdString();
    // loadFileAsString gives an empty string for a file it cannot read, so a wrong path stops here
    // and does not show up as a device error.
    ASSERT_FALSE(xml.empty());
    for (const auto& entry : found)
    {
        SCOPED_TRACE(entry.name.toStdString());
        auto* device = entry.device2;
        ASSERT_NE(device, nullptr) << "a version 5 device";
        // Made anew for each device, so that the 1.0 left by the first cannot pass for the second.
        AcceptingProgress progress;
        // The failure text below is evaluated only when the check fails: the comma operator lets
        // the device fill this buffer, then streams it. Zeroed, it reads as an empty string if
        // nothing is written.
        char error[256] = {};
        ASSERT_EQ(device->loadFilterSetFromXMLWithProgress(1, xml.c_str(), unsigned(xml.size()), &progress),
                  velumo_io::Result_kOk)
            << (device->getLastErrorMessage(error, sizeof error), error);
        EXPECT_EQ(progress.last, 1.0f) << "the host sees the transfer complete";
        velumo_io::FilterSet* set = nullptr;
        ASSERT_TRUE(device->enumFilterSets(1, 0, &set));
        EXPECT_STREQ(set->name(), "Reference room");
        EXPECT_TRUE(device->discardFilterSetWithProgress(set, &progress));
        EXPECT_FALSE(device->enumFilterSets(1, 0, &set)) << "the discard leaves the slot empty";
    }
}
} // namespace
