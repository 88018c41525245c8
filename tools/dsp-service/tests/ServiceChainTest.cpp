// The whole job chain on a simulated 5.1 room measured at three positions, with the time correction
// from the service stand-in over loopback HTTP: from the last stored measurement through channel
// data, automatic targets and the (automatic) remote finalisation, then the filter design with its
// FIIR conversions and validation, and the calibration.
#include "DesignChain.h"
#include "DspService.h"

#include "dsp/jobs/FinalizeTimeCorrFilterJob.h"
#include "dsp/measurement/VelumoDspManager.h"
#include "dsp/toolbox/ImpulseSpectrum.h"
#include "dsp/toolbox/SpectrumShaping.h"
#include "dsp/toolbox/TargetCurve.h"
#include "dsp/toolbox/TimeCorrectionFir.h"
#include "dsp/toolbox/ToolboxAlloc.h"
#include "model/OvrinFileManager.h"
#include "model/proxy/DataProxy.h"
#include "utils/config/AppConfiguration.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"
#include "utils/tasks/TaskManager.h"
#include "utils/testsupport/MessageLoop.h"
#include "utils/testsupport/TemporaryHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using namespace ovrintoolbox;

namespace
{
// The whole chain runs at this rate; the design is also looked up under it as the key into each
// channel's filters map.
constexpr int fs = 48000;
constexpr std::uint32_t subwoofer = 3;
// With 24001 bins from 0 Hz to half of 48000 Hz, the spacing is 24000 / 24000 = 1 Hz, so bin k
// lies at k Hz.
constexpr int bins = 24001;
constexpr double boostLimiterKneeDb = 7.0;

class ServiceChain : public ::testing::Test
{
protected:
    // Order matters here: settings and service location come first, then the room, then the
    // document filled from it, and last the hooks that count what the manager reports.
    void SetUp() override
    {
        AppConfiguration::useFile(
            juce::File(VELUMO_SOURCE_DIR)
                .getChildFile("calibration-tool/src/utils/tests/data/crypto-test.conf"));
        SettingsManager::userSettings().setValue(settingkeys::cpu, 2);
        // Matches the three listening positions below, so the measurement with index 2 completes
        // the set.
        SettingsManager::userSettings().setValue(settingkeys::minNumberOfMeasurements, 3);
        SettingsManager::userSettings().setValue("DspServiceLocation", juce::String(service.location()));

        simroom::RoomSettings settings;
        settings.seed = 5;
        settings.layout = simroom::SpeakerLayout::Surround51;
        settings.numListeningPositions = 3;
        room = std::make_unique<simroom::SimulatedRoom>(settings);

        document = ovrin::OvrinFileManager::getInstance()->getDocument();
        designchain::storeSimulatedMeasurements(*document, *room, fs, {subwoofer});
        designchain::setFiirTopology(*document, {{48000, {2000, 30}}, {96000, {4000, 30}}});
        // Channels 0 and 1 form one group and 4 and 5 another, each keyed by its first channel; 2
        // and the subwoofer stand alone.
        designchain::setChannelGroups({{0, {0, 1}}, {2, {2}}, {3, {3}}, {4, {4, 5}}});
        VelumoDspManager::getInstance()->channelsUpdated = [this]
        {
            ++channelUpdates;
        };
        // These hooks are static and capture the fixture, so they outlive it unless TearDown
        // replaces them with empty ones.
        VelumoDspManager::setExportUnlockHook([this] { ++exportUnlocks; });
        VelumoDspManager::setExportAllowedCheck([] { return true; });
    }

    // Jobs are drained before anything is taken away, because a test that stops at a failed ASSERT
    // may leave some running, and their callbacks count into this fixture.
    void TearDown() override
    {
        testsupport::runMessageLoopUntil([] { return DspJobManager::getInstance()->getBusyCount() == 0; });
        VelumoDspManager::setExportUnlockHook({});
        VelumoDspManager::setExportAllowedCheck({});
        VelumoDspManager::getInstance(true);
        DspJobManager::getInstance(true);
        TaskManager::getInstance(true);
        ovrin::DataProxy::getInstance(true);
        document = nullptr;
        ovrin::OvrinFileManager::getInstance()->setDocument(nullptr);
    }

    /** Hands the last position over as the impulse-response stage does and waits for the whole
        measurement chain, the automatic finalisation included. */
    void finishLastMeasurement()
    {
        auto* context = new DspJobContext();
        context->measurement = document->getMeasurement(2);
        context->document = document;
        context->measurementIndex = 2;
        auto* manager = DspJobManager::getInstance();
        VelumoDspManager::getInstance()->onRecToImpJobsDone(manager->createTask("RecToImpJob"), context, {});
        // The request is awaited before idleness: a busy count of 0 could also be seen between two
        // stages, before the remote finalisation has begun.
        ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return service.requestCount() == 1; }, 600000));
        ASSERT_TRUE(testsupport::runMessageLoopUntil(
            [] { return DspJobManager::getInstance()->getBusyCount() == 0; }, 600000));
    }

    // Declared first, so JUCE is initialised before the other members are built and shut down
    // after they are destroyed.
    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;
    velumo::dspservice::DspService service{{}};
    std::unique_ptr<simroom::SimulatedRoom> room;
    ovrin::OvrinDocument::Ptr document;
    int channelUpdates = 0;
    int exportUnlocks = 0;
};

// Judges the designed filters by shape, not level. For each channel the filtered power responses
// are averaged over the positions and smoothed, the average level is removed, and the largest
// remaining deviation in the band must stay within 3 dB.
void checkCorrectedResponseFollowsTheTarget(ovrin::OvrinDocument& document)
{
    for (std::uint32_t c = 0; c < 6; ++c)
    {
        SCOPED_TRACE("channel " + std::to_string(c));
        targetParamS target;
        ASSERT_TRUE(document.getChannelTarget(c, target));
        const auto& rate = *document.getChannelFilters(c).filters.at(fs);
        // The filter spectrum is multiplied bin by bin with the measured ones, so both need the
        // same number of bins.
        ASSERT_EQ(rate.mixedPhaseFIIRSpectrum.size, bins);
        const float* filterDb = rate.mixedPhaseFIIRSpectrum.items;

        std::vector<float> mean(bins, 0.0f);
        const auto ids = document.getMeasurementIds();
        for (const auto id : ids)
        {
            const auto& record = *document.getMeasurement(id)->channels.at(c);
            float* power = nullptr;
            ASSERT_EQ(imp2spectrum(record.impresp.items, record.impresp.size, &power, bins, false, true), OK);
            // Takes over the buffer allocated by imp2spectrum, so it is released at the end of
            // each position.
            OtbPtr<float> owner(power);
            // The filter is in dB and the response is power, hence the division by 10: a boost of
            // 6 dB multiplies the power by about 3.98. With three positions each adds a third of
            // its value.
            for (int k = 0; k < bins; ++k)
                mean[k] += power[k] * std::pow(10.0f, filterDb[k] / 10.0f) / static_cast<float>(ids.size());
        }
        // The output pointer already aims at mean, so smoothing works in place and the steps below
        // read the smoothed values from the same vector.
        float* smoothed = mean.data();
        ASSERT_EQ(octMagnSmooth(mean.data(), bins, &smoothed, 1.0f / 6.0f), OK);
        ASSERT_EQ(targetParams2Spectrum(mean.data(), bins, &target, fs), OK);

        // The band is the overlap of the target's limits with 40 to 16000 Hz: limits of 80 and
        // 20000 Hz would give 80 to 16000 Hz.
        const double lo = std::max(40.0, static_cast<double>(target.lowLimitHz));
        const double hi = std::min(16000.0, static_cast<double>(target.highLimitHz));
        double weighted = 0.0, weights = 0.0;
        std::vector<int> band;
        // Bin 0 is left out because the weight 1/k would divide by zero.
        for (int k = 1; k < bins; ++k)
        {
            const double f = k * (fs / 2.0) / (bins - 1);
            if (f >= lo && f <= hi)
            {
                band.push_back(k);
                // The weight 1/k gives octaves equal say on the linear bin grid: 100 to 200 Hz and
                // 1000 to 2000 Hz both sum to about ln 2, although the second has ten times the
                // bins.
                weighted += 10.0 * std::log10(mean[k]) / k;
                weights += 1.0 / k;
            }
        }
        // An empty band would leave weights at 0 and make the offset below undefined.
        ASSERT_FALSE(band.empty());
        const double offset = weighted / weights;
        double worst = 0.0, worstHz = 0.0;
        for (const int k : band)
        {
            const double deviation = 10.0 * std::log10(mean[k]) - offset;
            // A dip boosted beyond the knee of the boost limiter is left partly unfilled by design.
            if (deviation < -3.0 && filterDb[k] > boostLimiterKneeDb)
                continue;
            // Magnitudes are compared but the signed value is kept, so the printed line tells a
            // peak from a dip.
            if (std::abs(deviation) > std::abs(worst))
            {
                worst = deviation;
                worstHz = k * (fs / 2.0) / (bins - 1);
            }
        }
        std::printf("channel %u: band %.0f to %.0f Hz, largest deviation %+.2f dB at %.0f Hz\n", c, lo, hi,
                    worst, worstHz);
        EXPECT_LE(std::abs(worst), 3.0) << "at " << worstHz << " Hz";
    }
}

TEST_F(ServiceChain, StoredMeasurementToCalibratedFiltersThroughTheService)
{
    // A failed ASSERT in the helper only returns from the helper; this wrapper makes it end the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(finishLastMeasurement());

    // The automatic finalisation stored the service's FIRs and left every channel to be designed.
    for (std::uint32_t c = 0; c < 6; ++c)
    {
        const auto& filters = document->getChannelFilters(c);
        EXPECT_FALSE(filters.valid);
        ASSERT_TRUE(filters.serverInputData.isValid) << c;
        for (const auto rate : filters.serverInputData.desiredSampleRates)
        {
            float* expected = nullptr;
            int length = 0;
            // The expected FIR is computed here from the stored server input and compared for
            // exact equality, so a value altered on the way through the service fails the test.
            ASSERT_EQ(timeCorrectionFir(filters.serverInputData, rate, &expected, length), OK);
            OtbPtr<float> owner(expected);
            const auto& stored = filters.filters.at(rate)->timeCorrFIR;
            ASSERT_EQ(stored.size, length) << c << " at " << rate;
            EXPECT_EQ(std::vector<float>(stored.items, stored.items + stored.size),
                      std::vector<float>(expected, expected + length));
        }
    }
    EXPECT_EQ(exportUnlocks, 0);

    ASSERT_TRUE(VelumoDspManager::getInstance()->startFilterDesign(nullptr));
    // The design runs on after startFilterDesign has returned, and the export unlock is the signal
    // that it has finished.
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return exportUnlocks == 1; }, 600000));
    EXPECT_EQ(channelUpdates, 1);
    for (std::uint32_t c = 0; c < 6; ++c)
    {
        EXPECT_TRUE(document->getChannelFilters(c).valid) << c;
        EXPECT_NE(document->getChannelFilters(c).filters.at(fs)->mixedPhaseFIIR, nullptr) << c;
    }
    checkCorrectedResponseFollowsTheTarget(*document);

    // Delays follow the path lengths: the farthest full-range channel needs none.
    double latest = 0.0;
    for (std::uint32_t c = 0; c < 6; ++c)
        if (c != subwoofer)
            latest = std::max(latest, room->getArrivalTime(static_cast<int>(c), 0));
    // Holds the stored delay minus the one the geometry asks for, in ms. If the latest arrival is
    // 12 ms and a channel arrives at 9 ms, it needs 3 ms; a stored 3.4 ms leaves 0.4. A common
    // excess is accepted, but channels may differ from the first by at most 0.1 ms.
    std::vector<double> excess;
    for (std::uint32_t c = 0; c < 6; ++c)
        if (c != subwoofer)
            excess.push_back(document->getChannelData(c)->delayCorrection_ms -
                             (latest - room->getArrivalTime(static_cast<int>(c), 0)) * 1000.0);
    for (const auto e : excess)
        EXPECT_NEAR(e, excess.front(), 0.1);

    // Everything is designed now: a second design finds nothing to do.
    EXPECT_FALSE(VelumoDspManager::getInstance()->startFilterDesign(nullptr));
}

TEST_F(ServiceChain, AFailingServiceEndsTheOptimisationAndLeavesExportLocked)
{
    velumo::dspservice::ServiceConfig config;
    config.fault = velumo::dspservice::Fault::otbName;
    config.faultText = "APZEROS2IMP_INVALID_INPUT";
    // Local to this test and gone before TearDown runs, so the jobs that talk to it must have
    // finished inside the test body.
    velumo::dspservice::DspService failing(config);
    SettingsManager::userSettings().setValue("DspServiceLocation", juce::String(failing.location()));

    // The steps of finishLastMeasurement are repeated here because that helper waits for a request
    // at the fixture's own service, which gets none in this test.
    auto* context = new DspJobContext();
    context->measurement = document->getMeasurement(2);
    context->document = document;
    context->measurementIndex = 2;
    VelumoDspManager::getInstance()->onRecToImpJobsDone(
        DspJobManager::getInstance()->createTask("RecToImpJob"), context, {});
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return failing.requestCount() == 1; }, 600000));
    ASSERT_TRUE(testsupport::runMessageLoopUntil(
        [] { return DspJobManager::getInstance()->getBusyCount() == 0; }, 600000));

    // The finalisation failed: no time correction, nothing valid, nothing designed, export locked.
    for (std::uint32_t c = 0; c < 6; ++c)
    {
        const auto& filters = document->getChannelFilters(c);
        EXPECT_FALSE(filters.valid);
        for (const auto& [rate, perRate] : filters.filters)
        {
            EXPECT_EQ(perRate->timeCorrFIR.items, nullptr) << c << " at " << rate;
            EXPECT_EQ(perRate->mixedPhaseFIIR, nullptr) << c << " at " << rate;
        }
    }
    EXPECT_EQ(exportUnlocks, 0);
    EXPECT_EQ(channelUpdates, 0);
}
} // namespace
