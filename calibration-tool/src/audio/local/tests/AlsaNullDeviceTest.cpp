// A machine without a sound card: ALSA with only a null device (an .asoundrc in a temporary home).
// The local plug-in still offers and streams that device; what cannot work fails with clear texts.

#include "audio/capture/CaptureManager.h"
#include "audio/local/JuceAudioDevicePlugin.h"
#include "audio/testsupport/FakeMixerSystem.h"
#include "utils/testsupport/TemporaryHome.h"

#include <velumo_io/IStimulusCallback.h>

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace velumo::test
{
namespace
{
// The flag is atomic because the stimulus callbacks arrive on the audio thread while the test
// thread polls it.
struct CompletionFlag : velumo_io::IStimulusCallback
{
    void stimulusStarted(unsigned int) override {}
    void stimulusFinished(unsigned int) override {}
    void stimulusCompleted() override { completed = true; }
    std::atomic<bool> completed{false};
};

class AlsaNullDeviceTest : public ::testing::Test
{
protected:
    AlsaNullDeviceTest()
    {
        // The file has to be written before ALSA reads its configuration again. The show hint puts
        // nullout among the listed devices, and the default device is a null one too.
        home.getFolder()
            .getChildFile(".asoundrc")
            .replaceWithText("pcm.!default { type null }\n"
                             "pcm.nullout { type null hint { show on description \"Null output\" } }\n");
        snd_config_update_free_global(); // ALSA reads the configuration of the new home
    }
    // Drops the cached configuration while the temporary home still exists, so the next ALSA user
    // does not inherit the null devices.
    ~AlsaNullDeviceTest() override { snd_config_update_free_global(); }

    testsupport::TemporaryHome home;
    FakeMixerSystem mixer;
};

TEST_F(AlsaNullDeviceTest, TheNullDeviceIsOfferedAndPlays)
{
    // Only the ALSA type is passed in, so a JACK server on the test machine cannot change the
    // result.
    JuceAudioDevicePlugin::DeviceTypeList types;
    types.emplace_back(juce::AudioIODeviceType::createAudioIODeviceType_ALSA());
    JuceAudioDevicePlugin plugin("Sound cards", std::move(types), &mixer);
    ASSERT_TRUE(plugin.scanForDevices());
    velumo_io::Device* found = nullptr;
    ASSERT_TRUE(plugin.enumDevices(0, &found));
    // The downcast holds because the plug-in's devices are all JuceAudioDeviceImpl, which derives
    // from Device2.
    auto* device = static_cast<velumo_io::Device2*>(found);
    EXPECT_GT(device->maxNoOfOutputChannels(), 0u);
    // The mask looks at two bits only: 0x4 must be set and 0x1 clear, while other capability bits
    // may have any value.
    EXPECT_EQ(device->getCapabilities() & 0x5u, 0x4u); // software volume, no capture

    // A rate the device does not list is refused with a text naming it.
    const int channels[] = {0};
    EXPECT_EQ(device->start(12345, channels, 1, nullptr), velumo_io::Result_kSamplerateNotSupported);
    char text[200] = {};
    EXPECT_EQ(device->getLastErrorMessage(text, sizeof text), velumo_io::Result_kOk);
    EXPECT_NE(std::string(text).find("12345 Hz is not supported"), std::string::npos) << text;

    const auto rate = device->defaultSamplerate();
    ASSERT_GT(rate, 0u);
    ASSERT_EQ(device->start(rate, channels, 1, nullptr), velumo_io::Result_kOk);
    // At 48000 Hz, for example, 4800 samples last 0.1 s, far below the deadline.
    std::vector<float> stimulus(4800, 0.25f);
    CompletionFlag completion;
    const unsigned play[] = {0};
    ASSERT_EQ(device->playStimulus(stimulus.data(), 4800, play, 1, &completion), velumo_io::Result_kOk);
    // The deadline turns a completion that never comes into a failed check instead of a hanging
    // test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!completion.completed && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(completion.completed);
    EXPECT_TRUE(device->stop());
}

TEST_F(AlsaNullDeviceTest, ACaptureDeviceThatIsGoneCannotBeOpened)
{
    // The manager's settings are static and outlive this test, while the mixer belongs to the
    // fixture, so they are set back to null at the end.
    CaptureManager::setMixerSystem(&mixer);
    CaptureManager::setDeviceTypeFactory(
        []
        {
            CaptureManager::DeviceTypeList types;
            types.emplace_back(juce::AudioIODeviceType::createAudioIODeviceType_ALSA());
            return types;
        });
    auto& manager = *CaptureManager::getInstance();
    manager.scanCaptureDevices();
    auto devices = manager.getCaptureDevices();
    // Adds an entry with no device behind it, as if a microphone had been unplugged after the
    // scan.
    devices.push_back({"ALSA:USB Microphone, USB Audio", {48000}, 1});
    manager.setCaptureDevices(devices);
    // The added entry is last: if the scan found one device, the size is now 2 and this index is
    // 1.
    const auto gone = static_cast<std::int32_t>(devices.size() - 1);

    // The request uses the same rate and count as the entry, so the refusal does not come from a
    // mismatch with the listed values.
    EXPECT_FALSE(manager.setParameters(gone, 1, 48000.0));
    EXPECT_FALSE(manager.isInputRunning());
    juce::AudioFormatWriter* writer = nullptr;
    EXPECT_FALSE(manager.startCapture(writer, 48000, 0)); // the restart fails as well
    EXPECT_FALSE(manager.isCapturing());

    CaptureManager::getInstance(true);
    CaptureManager::setDeviceTypeFactory(nullptr);
    CaptureManager::setMixerSystem(nullptr);
}

} // namespace
} // namespace velumo::test
