// The playback device as capture input (-2), as the capture manager sees it through the registry:
// its input channels, its capture capability, its name and finding it by a stored name.

#include "audio/AudioManager.h"
#include "audio/capture/CaptureManager.h"
#include "utils/testsupport/TemporaryHome.h"

#include <velumo_io/testing/FakePlugin.h>

#include <gtest/gtest.h>

namespace
{
using velumo_io::testing::FakeDeviceScript;
using velumo_io::testing::FakePlugin;
using velumo_io::testing::FakePluginScript;

// Gives each test two fake playback devices in the process-wide registry and one capture device in
// the capture manager. The script order fixes the indices the tests use: 0 is the device that
// captures through three inputs, 1 is the one that does not capture.
class CaptureInput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FakeDeviceScript capturing;
        // The bar separates type from name; the tests below read this device back as "Maker:Unit".
        capturing.name = "Maker|Unit";
        capturing.capabilities |= velumo_io::Capability_kCapture;
        capturing.inputChannelNames = {"Mic 1", "Mic 2", "Mic 3"};
        FakeDeviceScript playing;
        playing.name = "Maker|Speaker";
        FakePluginScript script;
        script.devices = {capturing, playing};
        auto entry = std::make_shared<AudioManager::SPluginEntry>();
        entry->plugin = new FakePlugin(script);
        entry->version = 5;
        std::vector<AudioManager::SDeviceEntry> found;
        AudioManager::scanDevices(found, entry);
        registry->setDevices(found);
        capture->setCaptureDevices({{"ALSA:USB Mic", {48000}, 2}});
    }

    void TearDown() override
    {
        // Both managers are singletons that outlive the fixture, so input, capture list, current
        // device and plug-ins are reset here, or the next test would start with them.
        capture->setParameters(-1, 0, 0.0);
        capture->setCaptureDevices({});
        registry->setCurrentDevice(-1);
        registry->unloadPlugins();
    }

    testsupport::TemporaryHome home;
    AudioManager* registry = AudioManager::getInstance();
    CaptureManager* capture = CaptureManager::getInstance();
};

TEST_F(CaptureInput, WithoutPlaybackDevice)
{
    // Without a current device the input -2 has nothing behind it: no channels, no capability, and
    // a fixed name in place of a device's. The input -1 means none and has an empty name.
    registry->setCurrentDevice(-1);
    EXPECT_EQ(capture->getNumInputChannels(-2), 0);
    EXPECT_FALSE(CaptureManager::capturesThroughPlaybackDevice(-2));
    capture->currentInput = -2;
    EXPECT_EQ(capture->getCurrentInputName(), "VelumoIODevice");
    capture->currentInput = -1;
    EXPECT_EQ(capture->getCurrentInputName(), "");
    EXPECT_EQ(CaptureManager::findInput(capture->getCaptureDevices(), "Maker:Unit"), -1);
}

TEST_F(CaptureInput, ThroughACapturingPlaybackDevice)
{
    registry->setCurrentDevice(0);
    EXPECT_EQ(capture->getNumInputChannels(-2), 3);
    EXPECT_TRUE(CaptureManager::capturesThroughPlaybackDevice(-2));
    EXPECT_FALSE(CaptureManager::capturesThroughPlaybackDevice(0));
    ASSERT_TRUE(capture->setParameters(-2, 3, 48000));
    EXPECT_EQ(capture->getCurrentInputName(), "Maker:Unit");
    EXPECT_EQ(capture->getCurrentInputName(false), "Unit");
    // Bit 2 is the only one set, so the capture channel is 2 counted from zero, which is the third
    // input, "Mic 3".
    capture->setChannelMask(0b100);
    EXPECT_EQ(capture->captureChannel(), 2);

    // A stored name finds a capture device first (ignoring case), else the playback device exactly.
    const auto devices = capture->getCaptureDevices();
    EXPECT_EQ(CaptureManager::findInput(devices, "alsa:usb mic"), 0);
    EXPECT_EQ(CaptureManager::findInput(devices, "Maker:Unit"), -2);
    EXPECT_EQ(CaptureManager::findInput(devices, "maker:unit"), -1);
}

// A project stores the microphone's own name; files that stored it with its device type load too,
// also on a machine that reaches the same microphone through another type.
TEST_F(CaptureInput, AProjectFindsItsMicrophoneByEitherForm)
{
    // The playback device has to be current, because "Maker:Unit" in the table below resolves to
    // -2 only through it.
    registry->setCurrentDevice(0);
    capture->currentInput = 0;
    EXPECT_EQ(capture->getProjectInputName(), "USB Mic");
    capture->currentInput = -2;
    EXPECT_EQ(capture->getProjectInputName(), "Maker:Unit");
    capture->currentInput = -1;

    // The microphone moves to index 1 behind another device, so a search that just took the first
    // entry would fail. "JACK:USB Mic" names a type under which no such microphone is listed and
    // still finds index 1 by the bare name, while "ALSA:Other Mic" shows that a matching type
    // alone is not enough.
    capture->setCaptureDevices({{"JACK:system", {48000}, 2}, {"ALSA:USB Mic", {48000}, 2}});
    const auto devices = capture->getCaptureDevices();
    const std::pair<const char*, std::int32_t> cases[] = {
        {"USB Mic", 1},     {"usb mic", 1},    {"ALSA:USB Mic", 1},    {"JACK:USB Mic", 1},
        {"Maker:Unit", -2}, {"Other Mic", -1}, {"ALSA:Other Mic", -1},
    };
    for (const auto& [stored, expected] : cases)
        EXPECT_EQ(CaptureManager::findInput(devices, stored), expected) << stored;
}

TEST_F(CaptureInput, PlaybackDeviceThatDoesNotCapture)
{
    // Index 1 is a valid current device, so the zero channels here come from its missing capture
    // capability and not from a missing device.
    registry->setCurrentDevice(1);
    EXPECT_FALSE(CaptureManager::capturesThroughPlaybackDevice(-2));
    EXPECT_EQ(capture->getNumInputChannels(-2), 0);
}

} // namespace
