// A 5.1 room through the application's host with the second-generation device in real time: the
// device's stimuli sound in the simulated room, whose microphone is a port of a private jackd that the
// capture manager records through its JACK device type; the position is compared with the room, the
// designed filters go into one of the device's slots and out again. Skipped without jackd.
#include "controller/devices/tests/endtoend/EndToEndMeasurement.h"

#include "room_stimulus_sink.h"
#include "velumo_test/JackTestServer.h"

#include <cstdlib>

using namespace endtoend;

namespace
{
/** The second generation's stimuli sound in the simulated room, whose microphone is a port of a
    private JACK server; the capture manager records it through its JACK device type. */
class SecondGenerationMeasurement : public Measurement
{
protected:
    void SetUp() override
    {
        if (!server.isRunning())
            GTEST_SKIP() << "no JACK server: " << server.getFailure();
        setenv("JACK_DEFAULT_SERVER", server.getName().c_str(), 1); // JUCE opens the default server
        Measurement::SetUp();
    }

    void TearDown() override
    {
        if (rig != nullptr) // the input closes before the microphone's client goes
            CaptureManager::getInstance()->setParameters(-1, 0, 48000.0);
        Measurement::TearDown();
        unsetenv("JACK_DEFAULT_SERVER");
    }

    static simroom::RoomSettings roomSettings()
    {
        simroom::RoomSettings settings;
        settings.seed = 20;
        settings.numListeningPositions = 1;
        settings.layout = velumo::endpoint_sim::wireSpeakers(secondGenerationConfig().speakers()).layout;
        return settings;
    }

    RigOptions options() const override
    {
        RigOptions options;
        // Short sweeps from 10 Hz with half a second of silence, as for the first generation.
        for (auto& sweep : *options.secondGeneration.mutable_log_sweeps())
        {
            sweep.set_start_freq(10.0f);
            sweep.set_length(int(2 * sweep.samplerate()));
            sweep.set_silence(int(sweep.samplerate() / 2));
        }
        simroom::JackMicrophoneOptions jack;
        jack.serverName = server.getName();
        options.secondGenerationSink = std::make_shared<velumo::endpoint_sim::RoomStimulusSink>(
            roomSettings(), 0, velumo::endpoint_sim::wireSpeakers(options.secondGeneration.speakers()), jack);
        options.captureDeviceTypes = []
        {
            CaptureManager::DeviceTypeList types;
            types.emplace_back(juce::AudioIODeviceType::createAudioIODeviceType_JACK());
            return types;
        };
        return options;
    }

    velumo::test::JackTestServer server{48000, velumo::test::JackTestServer::measurementPeriod};
};

TEST_F(SecondGenerationMeasurement, MeasuresTheRoomThroughJackAndTakesTheFiltersIntoASlot)
{
    const auto device = rig->secondGenerationDevice();
    ASSERT_NE(device.device, nullptr);
    auto* capture = CaptureManager::getInstance();
    capture->scanCaptureDevices();
    const auto input = CaptureManager::findInput(capture->getCaptureDevices(), "JACK:simroom");
    ASSERT_GE(input, 0);
    capture->setChannelMask(1);
    ASSERT_NO_FATAL_FAILURE(measureWith(device, input, 4));
    const simroom::SimulatedRoom room(roomSettings());
    // The sweep ends at 20 kHz and fades out over its last 1000 Hz: the comparison stops at 18 kHz.
    ASSERT_NO_FATAL_FAILURE(waitForTheChain());
    expectTrueToTheRoom(room, 18000.0);

    ASSERT_NO_FATAL_FAILURE(designFilters());
    const auto outcome = rig->exportInto(device, 3);
    ASSERT_EQ(outcome.result, velumo_io::Result_kOk) << outcome.text;
    EXPECT_EQ(rig->setsIn(device, 3).size(), 1u);
    const auto state = rig->endpoint->state();
    ASSERT_TRUE(state.slots.contains(3));
    EXPECT_EQ(state.slots.at(3).cells.size(), 6u);
    velumo_io::FilterSet* set = nullptr;
    ASSERT_TRUE(device.device->enumFilterSets(3, 0, &set));
    EXPECT_TRUE(device.device->discardFilterSet(set));
    EXPECT_FALSE(rig->endpoint->state().slots.contains(3));
}
} // namespace
