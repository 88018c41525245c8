// A 5.1 room through the application's host with the first-generation unit, from the measurement to
// the filters in the unit: the device plays its own sweeps on the channels in turn and streams its
// microphone as AudioData, which the capture manager records as input -2; the measurement manager's
// run and its processing store the position (compared with the simulated room's true responses);
// the job chain with the time-correction service stand-in designs the filters; the filter export job
// downloads them, read back byte for byte.
#include "controller/devices/tests/endtoend/EndToEndHost.h"

#include "DesignChain.h"
#include "DspService.h"

#include "dsp/measurement/MeasurementManager.h"
#include "dsp/measurement/VelumoDspManager.h"
#include "dsp/measurement/tests/MeasurementRigFixture.h"
#include "model/proxy/DataProxy.h"
#include "utils/config/AppConfiguration.h"

#include "room_stimulus_sink.h"
#include "velumo_test/JackTestServer.h"

#include <simroom/SimulatedRoom.h>

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>

using namespace endtoend;

namespace
{
/** The lag at which sum measured[n] truth[n + lag] peaks, from the circular correlation of both
    padded to a common length. */
long correlationLag(const std::vector<double>& measured, const std::vector<float>& truth)
{
    int n = 1;
    while (n < int(measured.size() + truth.size()))
        n <<= 1;
    std::vector<double> a(std::size_t(n), 0.0), b(std::size_t(n), 0.0), c(std::size_t(n), 0.0);
    std::copy(measured.begin(), measured.end(), a.begin());
    std::copy(truth.begin(), truth.end(), b.begin());
    std::vector<std::complex<double>> fa(std::size_t(n / 2 + 1)), fb(fa.size());
    const auto forward = [n](std::vector<double>& in, std::vector<std::complex<double>>& out)
    {
        auto* plan =
            fftw_plan_dft_r2c_1d(n, in.data(), reinterpret_cast<fftw_complex*>(out.data()), FFTW_ESTIMATE);
        fftw_execute(plan);
        fftw_destroy_plan(plan);
    };
    forward(a, fa);
    forward(b, fb);
    for (std::size_t k = 0; k < fa.size(); ++k)
        fa[k] = std::conj(fa[k]) * fb[k];
    auto* plan = fftw_plan_dft_c2r_1d(n, reinterpret_cast<fftw_complex*>(fa.data()), c.data(), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    const auto peak = std::max_element(c.begin(), c.end()) - c.begin();
    return peak < n / 2 ? long(peak) : long(peak) - n;
}

/** The largest difference, in dB, of the sixth-octave levels of a stored response and the room's
    true one from 30 Hz to highestHz, where the truth is within 30 dB of its highest level. */
double worstLevelDifference(const ovrin::ChannelMeasurement& record, const std::vector<float>& truth,
                            double highestHz, double& atHz)
{
    std::vector<double> measured(std::size_t(record.impresp.size));
    for (std::size_t n = 0; n < measured.size(); ++n)
        measured[n] = double(record.impresp.items[n]) * record.gain;
    const auto lag = correlationLag(measured, truth);
    std::vector<double> aligned(measured.size(), 0.0);
    for (std::size_t n = 0; n < aligned.size(); ++n)
        if (const long t = long(n) + lag; t >= 0 && t < long(truth.size()))
            aligned[n] = truth[std::size_t(t)];
    const auto measuredBins = measurementtest::spectrum(measured);
    const auto trueBins = measurementtest::spectrum(aligned);
    const auto step = std::pow(2.0, 1.0 / 48.0);
    double highest = -1e300;
    for (double hz = 30.0; hz <= highestHz; hz *= step)
        highest = std::max(highest, measurementtest::smoothedDb(trueBins, hz));
    double worst = 0.0;
    for (double hz = 30.0; hz <= highestHz; hz *= step)
    {
        if (measurementtest::smoothedDb(trueBins, hz) < highest - 30.0)
            continue;
        const double difference =
            measurementtest::smoothedDb(measuredBins, hz) - measurementtest::smoothedDb(trueBins, hz);
        if (std::fabs(difference) > std::fabs(worst))
        {
            worst = difference;
            atHz = hz;
        }
    }
    return worst;
}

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
        auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
        document->channels = 6u;
        document->srPlay = 48000u;
        document->srCapture = 48000u;
        {
            const juce::ScopedLock sl(document->mutex);
            for (std::uint32_t c = 0; c < 6; ++c)
            {
                ovrin::TargetInfo info;
                info.name = "Channel " + std::to_string(c + 1);
                info.output = c;
                document->chinfomap[c] = info;
            }
        }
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

        // A real-time input may lose a period on a busy machine: the take is then refused ("Capture
        // overflows"), and, as a user would, the test measures again.
        for (int take = 0; take < takes; ++take)
        {
            listener.events.clear();
            const auto boxesBefore = dialogs.boxes().size();
            ASSERT_TRUE(MeasurementManager::getInstance()->startMeasurementSequence(0));
            ASSERT_TRUE(testsupport::runMessageLoopUntil(
                [&] {
                    return listener.has("processingCompleted 0 ok") ||
                           listener.has("processingCompleted 0 failed");
                },
                180000));
            if (listener.has("processingCompleted 0 ok"))
                break;
            ASSERT_TRUE(
                testsupport::runMessageLoopUntil([&] { return dialogs.boxes().size() > boxesBefore; }));
            const auto box = dialogs.boxes().back();
            ASSERT_TRUE(take + 1 < takes && box.text.startsWith("Capture overflows: "))
                << "message box " << box.title << ": " << box.text;
            ASSERT_TRUE(testsupport::runMessageLoopUntil(
                [&] { return MeasurementManager::getInstance()->getNumJobs() == 0; }));
        }
        ASSERT_TRUE(listener.has("processingCompleted 0 ok"));
    }

    /** The filter design after the measurement: the remote time correction that followed the
        processing, then the design of every channel. */
    void designFilters()
    {
        ASSERT_TRUE(testsupport::runMessageLoopUntil(
            [&] { return service.requestCount() == 1 && DspJobManager::getInstance()->getBusyCount() == 0; },
            600000));
        ASSERT_TRUE(VelumoDspManager::getInstance()->startFilterDesign(nullptr));
        ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return exportUnlocks == 1; }, 600000));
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

TEST_F(Measurement, FirstGenerationFromTheRoomsMeasurementToTheFiltersInTheUnit)
{
    const auto device = rig->firstGenerationDevice();
    ASSERT_NE(device.device, nullptr);
    ASSERT_NO_FATAL_FAILURE(measureWith(device, -2));
    EXPECT_TRUE(listener.has("measurementFinished 0"));
    const simroom::SimulatedRoom room(firstGenerationConfig().room);
    // The device's sweep ends at 20 kHz: the comparison stops a tenth below it.
    expectTrueToTheRoom(room, 18000.0);

    ASSERT_NO_FATAL_FAILURE(designFilters());
    EXPECT_EQ(ovrin::OvrinFileManager::getInstance()->getDocument()->filterSampleRates.get(),
              (std::vector<uint32_t>{44100, 48000}));

    // Into the unit's second slot, byte for byte, and out again.
    const auto outcome = rig->exportInto(device, 1);
    ASSERT_EQ(outcome.result, velumo_io::Result_kOk) << outcome.text;
    EXPECT_EQ(rig->setsIn(device, 1).size(), 1u);
    expectProjectBlocksIn(*rig->firstGeneration, 1);
    velumo_io::FilterSet* set = nullptr;
    ASSERT_TRUE(device.device->enumFilterSets(1, 0, &set));
    EXPECT_TRUE(device.device->discardFilterSet(set));
    EXPECT_FALSE(rig->firstGeneration->filterBlock(1, 48000).has_value());
    for (const auto& box : dialogs.boxes())
        ADD_FAILURE() << "message box " << box.title << ": " << box.text;
}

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

    // Long periods: the server runs without real-time scheduling on a shared machine.
    velumo::test::JackTestServer server{48000, 4096};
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
