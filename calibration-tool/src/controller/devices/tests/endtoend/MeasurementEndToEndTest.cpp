// A 5.1 measurement through the application's host with the first-generation unit: the device
// plays its own sweeps on the channels in turn and streams its microphone as AudioData, which the
// capture manager records as input -2; the measurement manager's run and its processing store the
// position, whose responses are compared with the simulated room's true ones.
#include "controller/devices/tests/endtoend/EndToEndHost.h"

#include "dsp/measurement/MeasurementManager.h"
#include "dsp/measurement/VelumoDspManager.h"
#include "dsp/measurement/tests/MeasurementRigFixture.h"
#include "model/proxy/DataProxy.h"

#include <simroom/SimulatedRoom.h>

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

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
    }

    void TearDown() override
    {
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
    void measureWith(const AudioManager::SDeviceEntry& device, std::int32_t input)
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
        document->setDefaultTopology();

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

        ASSERT_TRUE(MeasurementManager::getInstance()->startMeasurementSequence(0));
        ASSERT_TRUE(testsupport::runMessageLoopUntil(
            [&] {
                return listener.has("processingCompleted 0 ok") ||
                       listener.has("processingCompleted 0 failed");
            },
            180000));
        for (const auto& box : dialogs.boxes())
            ADD_FAILURE() << "message box " << box.title << ": " << box.text;
        ASSERT_TRUE(listener.has("processingCompleted 0 ok"));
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
};

TEST_F(Measurement, FirstGenerationMeasuresAFivePointOneRoomThroughItsOwnCapture)
{
    const auto device = rig->firstGenerationDevice();
    ASSERT_NE(device.device, nullptr);
    ASSERT_NO_FATAL_FAILURE(measureWith(device, -2));
    EXPECT_TRUE(listener.has("measurementFinished 0"));
    const simroom::SimulatedRoom room(firstGenerationConfig().room);
    // The device's sweep ends at 20 kHz: the comparison stops a tenth below it.
    expectTrueToTheRoom(room, 18000.0);
}
} // namespace
