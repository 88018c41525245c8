// The endpoint simulator program ended and started again by its process id while the application's
// host, through the real plug-in library, plays on it and records its microphone, a port of a private
// jackd, through the capture manager's JACK device type. The restarted program's microphone is a new
// port that nothing connects the open input to:
// - the first take after the restart records the new port;
// - a restart without the microphone refuses the take with a box that names the recording input and
//   what the user can do.
// Skipped without jackd.
#include "controller/devices/tests/host/PluginFolder.h"
#include "controller/devices/tests/host/SimulatorProgram.h"
#include "dsp/measurement/MeasurementManager.h"
#include "dsp/measurement/tests/MeasurementTestSupport.h"
#include "model/OvrinFileManager.h"
#include "utils/testsupport/ScriptedDialogs.h"
#include "utils/testsupport/TemporaryHome.h"
#include "velumo_test/JackTestServer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>

namespace
{
using hosttest::SimulatorProgram;

class EndpointRestarted : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!server.isRunning())
            GTEST_SKIP() << "no JACK server: " << server.getFailure();
        setenv("JACK_DEFAULT_SERVER", server.getName().c_str(), 1); // JUCE opens the default server
        endpoint = endpointProgram(0, true);
        ASSERT_GT(endpoint->port, 0) << "endpoint-sim did not start";

        hosttest::useLoopbackHost(
            []
            {
                CaptureManager::DeviceTypeList types;
                types.emplace_back(juce::AudioIODeviceType::createAudioIODeviceType_JACK());
                return types;
            });
        hosttest::installPlugin(getAppFolder(AppFolder::plugins).getChildFile("gen2"),
                                hosttest::deviceSettings(endpoint->port, 2, "5000"));
        ASSERT_NO_FATAL_FAILURE(hosttest::rescan(receiver));
        const auto found = hosttest::registeredDevices();
        ASSERT_EQ(found.size(), 1u);
        ASSERT_EQ(found[0].name, "Endpoint Simulator 5.1 DR");

        // The project plays on the device and records the simulator's microphone, as the pages set
        // them up.
        measurementtest::useSixChannelProject();
        auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
        document->setSubwoofer(3, true);
        document->queryDeviceTopologies(found[0].device);
        auto* capture = CaptureManager::getInstance();
        capture->scanCaptureDevices();
        input = CaptureManager::findInput(capture->getCaptureDevices(), "JACK:simroom");
        ASSERT_GE(input, 0);
        capture->setChannelMask(1);
        ASSERT_TRUE(capture->setParameters(input, 1, 48000.0));
        auto* audio = AudioManager::getInstance();
        audio->setCurrentDevice(0);
        audio->setSampleRate(48000);
        ASSERT_TRUE(audio->tryStartAudioStream()) << audio->getLastErrorMessage();
        ASSERT_TRUE(testsupport::runMessageLoopUntil(
            [capture] { return !capture->getInputDevice()->getActiveInputChannels().isZero(); }))
            << "the input is not connected to the microphone";
        MeasurementManager::getInstance()->addListener(&listener);
    }

    void TearDown() override
    {
        if (!server.isRunning())
            return;
        MeasurementManager::getInstance()->removeListener(&listener);
        MeasurementManager::getInstance()->stopMeasurement();
        testsupport::runMessageLoopUntil([] { return DspJobManager::getInstance()->getBusyCount() == 0; });
        CaptureManager::getInstance()->setParameters(-1, 0, 48000.0); // before the microphone's client goes
        AudioManager::getInstance()->setCurrentDevice(-1);
        AudioManager::getInstance()->setSampleRate(0);
        MeasurementManager::getInstance(true);
        hosttest::releaseHost();
        endpoint.reset();
        unsetenv("JACK_DEFAULT_SERVER");
    }

    /** The simulator program on port (0: any), with its microphone on the test's server or without. */
    std::unique_ptr<SimulatorProgram> endpointProgram(int port, bool microphone) const
    {
        std::vector<std::string> arguments{ENDPOINT_SIM_PROGRAM,
                                           "--port",
                                           std::to_string(port),
                                           "--config",
                                           VELUMO_SOURCE_DIR
                                           "/tools/endpoint-sim/example-5.1-dual-rate.txtpb",
                                           "--sweep-seconds",
                                           "2",
                                           "--silence-seconds",
                                           "0.5"};
        if (microphone)
            arguments.insert(arguments.end(), {"--jack-server", server.getName()});
        return std::make_unique<SimulatorProgram>(arguments);
    }

    /** Ends the simulator by its process id and starts it again on its address; then waits until the
        open input has lost the old microphone port. */
    void restartEndpoint(bool microphone)
    {
        const int port = endpoint->port;
        endpoint.reset(); // waits until the program has ended
        endpoint = endpointProgram(port, microphone);
        ASSERT_EQ(endpoint->port, port) << "the simulator did not start again on its address";
        // The device reconnects by itself: it answers again.
        auto* device = AudioManager::getInstance()->getCurrentDevice().device;
        ASSERT_TRUE(testsupport::runMessageLoopUntil(
            [device]
            {
                std::array<char, 512> reply{};
                return device->queryStimulus(velumo_io::Device::kSineLogSweep, 48000, reply.data(), 511) ==
                       velumo_io::Result_kOk;
            }))
            << "the device did not answer again";
        ASSERT_TRUE(testsupport::runMessageLoopUntil(
            [] { return CaptureManager::getInstance()->hasLostInputChannels(); }));
    }

    juce::StringArray boxTexts() const
    {
        juce::StringArray texts;
        for (const auto& box : dialogs.boxes())
            texts.add(box.title + ": " + box.text);
        return texts;
    }

    velumo::test::JackTestServer server{48000, velumo::test::JackTestServer::measurementPeriod};
    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;
    testsupport::ScriptedDialogs dialogs;
    hosttest::RescanReceiver receiver;
    measurementtest::RecordingListener listener;
    std::unique_ptr<SimulatorProgram> endpoint;
    std::int32_t input = -1;
};

TEST_F(EndpointRestarted, TheFirstTakeAfterTheRestartRecordsTheNewMicrophone)
{
    ASSERT_NO_FATAL_FAILURE(restartEndpoint(true));

    ASSERT_TRUE(MeasurementManager::getInstance()->startMeasurementSequence(0))
        << boxTexts().joinIntoString(" | ");
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return listener.takeEnded(0); }, 180000));
    EXPECT_TRUE(listener.has("processingCompleted 0 ok")) << ::testing::PrintToString(listener.runEvents());
    EXPECT_EQ(boxTexts().joinIntoString(" | "), "");
    EXPECT_EQ(ovrin::OvrinFileManager::getInstance()->getDocument()->getMeasurementIds(),
              std::vector<uint32_t>{0});
}

TEST_F(EndpointRestarted, WithoutItsMicrophoneTheBoxNamesTheInputAndTheWayOut)
{
    ASSERT_NO_FATAL_FAILURE(restartEndpoint(false));

    EXPECT_FALSE(MeasurementManager::getInstance()->startMeasurementSequence(0));
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return !dialogs.boxes().empty(); }));
    testsupport::runMessageLoopFor(200); // a second box would come now
    EXPECT_EQ(boxTexts().joinIntoString(" | "),
              "Measurement Error: Starting recording failed, check recording device for problems\n"
              "Recording device 'JACK:simroom' delivers no audio, please check it then press 'Start' to "
              "measure again, or press 'Rescan' button on the first page");
    EXPECT_TRUE(ovrin::OvrinFileManager::getInstance()->getDocument()->getMeasurementIds().empty());
}
} // namespace
