// A measurement in real time: a private jackd with the dummy back end, the simulated room as a JACK
// client playing what the fake device is told to play into its microphone port, and the capture
// manager recording that port through its JACK device type.
#include "dsp/measurement/tests/MeasurementRigFixture.h"

#include "velumo_test/JackTestServer.h"

#include <simroom/JackMicrophoneClient.h>

#include <cstdlib>

using namespace measurementtest;

class MeasurementThroughJack : public MeasurementRig
{
};

TEST_F(MeasurementThroughJack, AMeasurementInRealTimeIsStoredTrue)
{
    // Long periods: the server runs without real-time scheduling on a shared machine.
    constexpr int period = 4096;
    velumo::test::JackTestServer server(static_cast<int>(rate), period);
    if (!server.isRunning())
        GTEST_SKIP() << "no JACK server: " << server.getFailure();
    setenv("JACK_DEFAULT_SERVER", server.getName().c_str(), 1); // JUCE opens the default server

    const simroom::SimulatedRoom room(roomSettings(0.0));
    auto script = playbackScript();
    script.capabilities = velumo_io::Capability_kHostStimulus;
    usePlaybackDevice(script, 0);
    RoomPlayback playback(*device, *capture->manager);
    JackCyclePlayback cycles(playback);
    simroom::JackMicrophoneOptions options;
    options.serverName = server.getName();
    simroom::JackMicrophoneClient microphone(room, 0, cycles, options);

    auto* manager = capture->manager;
    {
        CaptureManager::DeviceTypeList types;
        types.emplace_back(juce::AudioIODeviceType::createAudioIODeviceType_JACK());
        manager->setDeviceTypes(std::move(types));
    }
    manager->scanCaptureDevices();
    const auto input = CaptureManager::findInput(manager->getCaptureDevices(), "JACK:simroom");
    ASSERT_GE(input, 0);
    // The input closes before the microphone client and the playback it reads go.
    const auto closeInput = juce::ScopeGuard{[&]
                                             {
                                                 manager->setParameters(-1, 0, rate);
                                             }};
    manager->setChannelMask(1);
    ASSERT_TRUE(manager->setParameters(input, 1, rate));
    ASSERT_TRUE(
        testsupport::runMessageLoopUntil([&] { return microphone.getRecordedSampleCount() >= 24000; }));

    // The server may lose a period on a busy machine: the take is then refused ("Capture
    // overflows"), and, as a user would, the test measures again.
    for (int take = 0; take < 4; ++take)
    {
        listener.events.clear();
        measure();
        if (listener.has("processingCompleted 0 ok"))
            break;
        ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return !dialogs.boxes().empty(); }));
        EXPECT_TRUE(dialogs.boxes().back().text.startsWith("Capture overflows: "));
        EXPECT_TRUE(ovrin::OvrinFileManager::getInstance()->getDocument()->getMeasurementIds().empty());
        ASSERT_TRUE(testsupport::runMessageLoopUntil(
            [&] { return MeasurementManager::getInstance()->getNumJobs() == 0; }));
    }
    EXPECT_EQ(listener.runEvents().back(), "processingCompleted 0 ok");
    const auto figures = compare(room, playback, 0.0);
    ASSERT_EQ(figures.size(), 6u);
    for (std::size_t c = 0; c < figures.size(); ++c)
    {
        EXPECT_LT(std::fabs(figures[c].worstLevelDb), 0.1) << "channel " << c;
        // The capture client may run a period after the room's client: the channels are placed
        // against each other to a tenth of a sample, all of them against the room to a period.
        if (!figures[c].subwoofer)
        {
            EXPECT_LT(std::fabs(figures[c].alignmentSamples - figures[0].alignmentSamples), 0.1)
                << "channel " << c;
        }
        EXPECT_LT(std::fabs(figures[c].alignmentSamples), period + 24.0) << "channel " << c;
    }
}
