#pragma once

// A measurement through the application's host, the design that follows it, and the comparison of
// the stored responses with the simulated room's true ones: shared by the end-to-end measurement tests.
#include "controller/devices/tests/endtoend/EndToEndHost.h"

#include "DesignChain.h"
#include "DspService.h"

#include "dsp/measurement/MeasurementManager.h"
#include "dsp/measurement/VelumoDspManager.h"
#include "dsp/measurement/tests/MeasurementRigFixture.h"
#include "model/proxy/DataProxy.h"
#include "utils/config/AppConfiguration.h"

#include <simroom/SimulatedRoom.h>

#include <cmath>
#include <cstdio>

namespace endtoend
{
/** The lag at which sum measured[n] truth[n + lag] peaks, from the circular correlation of both
    padded to a common length. */
long correlationLag(const std::vector<double>& measured, const std::vector<float>& truth);

/** The largest difference, in dB, of the sixth-octave levels of a stored response and the room's
    true one from 30 Hz to highestHz, where the truth is within 30 dB of its highest level; atHz
    receives where it is. */
double worstLevelDifference(const ovrin::ChannelMeasurement& record, const std::vector<float>& truth,
                            double highestHz, double& atHz);

/**
    A HostRig with the measurement manager, the job chain and the time-correction service stand-in:
    measureWith() measures a 5.1 project through a device of the rig, designFilters() designs its
    filters, expectTrueToTheRoom() compares the stored position with the room. Every singleton the
    measurement touches is ended at the end.
*/
class Measurement : public EndToEndHost
{
protected:
    void SetUp() override
    {
        EndToEndHost::SetUp();
        MeasurementManager::getInstance()->addListener(&listener);
        // One position is enough for the design here: the remote time-correction step follows the
        // measurement's processing at once.
        AppConfiguration::useFile(
            juce::File(VELUMO_SOURCE_DIR)
                .getChildFile("calibration-tool/src/utils/tests/data/crypto-test.conf"));
        auto& settings = SettingsManager::userSettings();
        settings.setValue(settingkeys::cpu, 2);
        settings.setValue(settingkeys::minNumberOfMeasurements, 1);
        settings.setValue("DspServiceLocation", juce::String(service.location()));
        VelumoDspManager::setExportUnlockHook([this] { ++exportUnlocks; });
        VelumoDspManager::setExportAllowedCheck([] { return true; });
    }

    void TearDown() override
    {
        VelumoDspManager::setExportUnlockHook({});
        VelumoDspManager::setExportAllowedCheck({});
        MeasurementManager::getInstance()->removeListener(&listener);
        MeasurementManager::getInstance()->stopMeasurement();
        testsupport::runMessageLoopUntil([] { return DspJobManager::getInstance()->getBusyCount() == 0; });
        AudioManager::getInstance()->stopCurrentDevice();
        MeasurementManager::getInstance(true);
        DspJobManager::getInstance(true);
        VelumoDspManager::getInstance(true);
        ovrin::DataProxy::getInstance(true);
        EndToEndHost::TearDown();
    }

    /** A 5.1 project at 48 kHz on outputs 0 to 5, subwoofer on 3, measured through device. */
    void measureWith(const AudioManager::SDeviceEntry& device, std::int32_t input, int takes = 1)
    {
        ASSERT_NO_FATAL_FAILURE(prepareToMeasure(device, input));
        ASSERT_NO_FATAL_FAILURE(measure(takes));
    }

    /** Measures position 0 of the prepared project, up to takes times. */
    void measure(int takes = 1)
    {
        // A real-time input may lose a period on a busy machine: the take is then refused ("Capture
        // overflows"), and, as a user would, the test measures again.
        for (int take = 0; take < takes; ++take)
        {
            listener.events.clear();
            const auto boxesBefore = dialogs.boxes().size();
            ASSERT_TRUE(MeasurementManager::getInstance()->startMeasurementSequence(0));
            ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return listener.takeEnded(0); }, 180000));
            if (listener.has("processingCompleted 0 ok"))
                break;
            // Refused or lost: the box says which.
            ASSERT_TRUE(
                testsupport::runMessageLoopUntil([&] { return dialogs.boxes().size() > boxesBefore; }));
            const auto box = dialogs.boxes().back();
            ASSERT_TRUE(take + 1 < takes && box.text.startsWith("Capture overflows: "))
                << "message box " << box.title << ": " << box.text;
            ASSERT_TRUE(testsupport::runMessageLoopUntil(
                [&] { return MeasurementManager::getInstance()->getNumJobs() == 0; }));
            testsupport::runMessageLoopFor(50); // what the run posted last arrives before the next take
        }
        ASSERT_TRUE(listener.has("processingCompleted 0 ok"));
    }

    /** The 5.1 project of measureWith, device current and streaming, input the capture's. */
    void prepareToMeasure(const AudioManager::SDeviceEntry& device, std::int32_t input)
    {
        measurementtest::useSixChannelProject();
        auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
        document->setSubwoofer(3, true);
        // The design follows the device's own topologies and rates, as the application asks them.
        document->queryDeviceTopologies(device.device);
        designchain::setChannelGroups({{0, {0, 1}}, {2, {2}}, {3, {3}}, {4, {4, 5}}});

        auto* audio = AudioManager::getInstance();
        int index = -1;
        for (int i = 0; i < int(audio->getNumDevices()); ++i)
            if (audio->getDevice(unsigned(i)).device == device.device)
                index = i;
        ASSERT_GE(index, 0);
        ASSERT_TRUE(CaptureManager::getInstance()->setParameters(input, 1, 48000.0));
        audio->setCurrentDevice(index);
        audio->setSampleRate(48000);
        ASSERT_TRUE(audio->tryStartAudioStream()) << audio->getLastErrorMessage();
        // The first generation's takes stream what its microphone heard in advance: whether a stream
        // keeps up with real time never depends on how fast this machine works out the room.
        if (device.device == rig->firstGenerationDevice().device)
            rig->firstGeneration->hearInAdvance(0, 48000.0, {0, 1, 2, 3, 4, 5});
    }

    /** Waits until the chain that follows the measurement's processing (the remote time
        correction) has ended. Comparisons plan their own FFTs: no job may be planning meanwhile. */
    void waitForTheChain()
    {
        ASSERT_TRUE(testsupport::runMessageLoopUntil(
            [&] { return service.requestCount() == 1 && DspJobManager::getInstance()->getBusyCount() == 0; },
            600000));
    }

    /** The design of every channel whose filters are out of date, once the chain has ended. */
    void designFilters()
    {
        const int unlocksBefore = exportUnlocks;
        ASSERT_TRUE(VelumoDspManager::getInstance()->startFilterDesign(nullptr));
        ASSERT_TRUE(
            testsupport::runMessageLoopUntil([&] { return exportUnlocks == unlocksBefore + 1; }, 600000));
        auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
        for (std::uint32_t c = 0; c < 6; ++c)
            EXPECT_TRUE(document->getChannelFilters(c).valid) << c;
    }

    /** Every stored channel against the room's true response at the main position. */
    void expectTrueToTheRoom(const simroom::SimulatedRoom& room, double highestHz)
    {
        auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
        ASSERT_EQ(document->getMeasurementIds(), std::vector<uint32_t>{0});
        const auto m = document->getMeasurement(0);
        ASSERT_NE(m, nullptr);
        for (int c = 0; c < 6; ++c)
        {
            SCOPED_TRACE("channel " + std::to_string(c));
            const auto found = m->channels.find(std::uint32_t(c));
            ASSERT_NE(found, m->channels.end());
            const auto& record = *found->second;
            EXPECT_EQ(record.error, 0);
            ASSERT_GT(record.impresp.size, 0);
            const auto truth = velumo::test::dcBlocked(
                room.getImpulseResponse(c, 0, 48000.0, simroom::ResponseKind::Recorded));
            double atHz = 0.0;
            const auto worst = worstLevelDifference(record, truth, highestHz, atHz);
            std::printf("channel %d: worst level difference %+.4f dB at %.0f Hz\n", c, worst, atHz);
            EXPECT_LT(std::fabs(worst), 0.1) << "at " << atHz << " Hz";
        }
    }

    testsupport::ScriptedDialogs dialogs;
    measurementtest::RecordingListener listener;
    velumo::dspservice::DspService service{{}};
    int exportUnlocks = 0;
};
} // namespace endtoend
