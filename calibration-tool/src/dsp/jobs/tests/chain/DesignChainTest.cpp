// The design stages in chain order on a simulated 5.1 room measured at three listening positions.
#include "DesignChain.h"
#include "IndependentSpectra.h"

#include "dsp/jobs/CreateChannelDataJob.h"
#include "dsp/jobs/FIRtoFIIRJobs.h"
#include "dsp/toolbox/FiirResponseCheck.h"
#include "dsp/toolbox/FiirResponseCheckBounds.h"
#include "dsp/toolbox/Fir2Fiir.h"
#include "dsp/toolbox/ImpulseSpectrum.h"
#include "dsp/toolbox/SpectrumShaping.h"
#include "dsp/toolbox/TargetCurve.h"
#include "dsp/toolbox/ToolboxAlloc.h"
#include "dsp/toolbox/ToolboxVector.h"
#include "model/proxy/DataProxy.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"
#include "utils/tasks/TaskManager.h"
#include "utils/testsupport/MessageLoop.h"
#include "utils/testsupport/TemporaryHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <tuple>

using namespace ovrintoolbox;

namespace
{
constexpr int fs = 48000;
constexpr std::uint32_t subwoofer = 3; // Left, Right, Center, Subwoofer, Left Surround, Right Surround
constexpr double boostLimiterKneeDb = 7.0;

std::vector<float> copyOf(const Vector<float>& v)
{
    return v.items != nullptr ? std::vector<float>(v.items, v.items + v.size) : std::vector<float>{};
}

/** What the positions stored before any job ran. */
struct StoredPosition
{
    std::vector<float> response;
    int delay = 0;
};

// The project the stages ran on, shared by the checks below.
juce::ScopedJuceInitialiser_GUI* gui = nullptr;
testsupport::TemporaryHome* home = nullptr;
simroom::SimulatedRoom* room = nullptr;
ovrin::OvrinDocument::Ptr document;
std::map<std::pair<std::uint32_t, std::uint32_t>, StoredPosition> stored;
std::map<juce::String, DspJobErrors>* failures = nullptr;

/** Runs the stages once for all checks (one process: under the sanitizers the chain takes a minute). */
class DesignChain : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        gui = new juce::ScopedJuceInitialiser_GUI();
        home = new testsupport::TemporaryHome();
        SettingsManager::userSettings().setValue(settingkeys::cpu, 2);

        simroom::RoomSettings settings;
        settings.seed = 5;
        settings.layout = simroom::SpeakerLayout::Surround51;
        settings.numListeningPositions = 3;
        room = new simroom::SimulatedRoom(settings);

        document = new ovrin::OvrinDocument();
        designchain::storeSimulatedMeasurements(*document, *room, fs, {subwoofer});
        designchain::setFiirTopology(*document, {{48000, {2000, 30}}, {96000, {4000, 30}}});
        designchain::setChannelGroups({{0, {0, 1}}, {2, {2}}, {3, {3}}, {4, {4, 5}}});
        for (const auto id : document->getMeasurementIds())
            for (std::uint32_t c = 0; c < 6; ++c)
            {
                const auto& record = *document->getMeasurement(id)->channels.at(c);
                stored[{id, c}] = {copyOf(record.impresp), record.delay};
            }
        failures = new std::map<juce::String, DspJobErrors>(designchain::runDesignStages(document));
    }

    static void TearDownTestSuite()
    {
        testsupport::runMessageLoopUntil([] { return DspJobManager::getInstance()->getBusyCount() == 0; });
        DspJobManager::getInstance(true);
        TaskManager::getInstance(true);
        ovrin::DataProxy::getInstance(true);
        delete failures;
        document = nullptr;
        delete room;
        delete home;
        delete gui;
    }
};

void checkEveryStageSucceeds()
{
    for (const auto& [stage, errors] : *failures)
        ADD_FAILURE() << stage << ": " << formatJobErrors(errors);
    for (std::uint32_t c = 0; c < 6; ++c)
    {
        ASSERT_NE(document->getChannelData(c), nullptr) << c;
        targetParamS target;
        EXPECT_TRUE(document->getChannelTarget(c, target)) << c;
        const auto& filters = document->getChannelFilters(c);
        EXPECT_TRUE(filters.serverInputData.isValid) << c;
        EXPECT_EQ(filters.serverInputData.desiredSampleRates, (std::vector<std::uint32_t>{48000, 96000}));
    }
}

/** The power spectrum (fs / n bins) of the room's true response from channel c at a position
    through the channel's designed filter at fs, computed without the toolbox. */
std::vector<double> playedPower(std::uint32_t c, int position, int n)
{
    const auto filter = copyOf(document->getChannelFilters(c).filters.at(fs)->mixedPhaseFIIRImpResponse);
    const auto truth =
        room->getImpulseResponse(static_cast<int>(c), position, fs, simroom::ResponseKind::Acoustic);
    auto power = independent::powerSpectrum(truth, n);
    const auto filterPower = independent::powerSpectrum(filter, n);
    for (size_t k = 0; k < power.size(); ++k)
        power[k] *= filterPower[k];
    return power;
}

/** A transform length that holds the true response convolved with the designed filter. */
int playedLength(std::uint32_t c)
{
    const auto filterLength = document->getChannelFilters(c).filters.at(fs)->mixedPhaseFIIRImpResponse.size;
    int n = 1;
    while (n < room->getImpulseResponseLength(fs) + filterLength)
        n *= 2;
    return n;
}

/** Where the automatic target is its tilt line: from the knee, 1.1 times where a 24 dB per octave
    slope -3 dB at the channel's high-pass corner meets the line (1.15 times the low limit when that
    is higher), to 0.8 times the high limit. */
std::pair<double, double> tiltLineBand(const targetParamS& target)
{
    double knee =
        1.1 *
        std::exp2((24.0 * std::log2(target.f_HP) + 0.5 * std::log2(20.0) + 0.25 * std::log2(1000.0) + 3.0) /
                  24.5);
    if (target.lowLimitHz >= knee)
        knee = 1.15 * target.lowLimitHz;
    return {knee, 0.8 * target.highLimitHz};
}

// The room's true responses through the designed filters, averaged over the positions at 1/6-octave
// smoothing, follow the automatic target's tilt line (-0.5 dB per octave) within 3 dB from 40 Hz to
// 16 kHz where the target is that line, except where the correction's boost limit leaves a dip
// unfilled; over a full-range band the deviation above 100 Hz tilts by no more than 0.25 dB per
// octave. Spectra,
// smoothing and target are computed here, without the toolbox the design uses.
void checkCorrectedResponseFollowsTheTarget()
{
    for (std::uint32_t c = 0; c < 6; ++c)
    {
        SCOPED_TRACE("channel " + std::to_string(c));
        targetParamS target;
        ASSERT_TRUE(document->getChannelTarget(c, target));
        const auto [knee, top] = tiltLineBand(target);
        const auto grid = independent::logGrid(std::max(40.0, knee), std::min(16000.0, top), 12);
        ASSERT_GE(grid.size(), 12u);

        const int n = playedLength(c);
        std::vector<double> mean;
        for (int position = 0; position < room->getNumPositions(); ++position)
        {
            const auto power = playedPower(c, position, n);
            mean.resize(power.size(), 0.0);
            for (size_t k = 0; k < power.size(); ++k)
                mean[k] += power[k] / room->getNumPositions();
        }
        const auto levels = independent::bandLevelsDb(mean, n, fs, grid, 1.0 / 6.0);
        const auto filterLevels = independent::bandLevelsDb(
            independent::powerSpectrum(
                copyOf(document->getChannelFilters(c).filters.at(fs)->mixedPhaseFIIRImpResponse), n),
            n, fs, grid, 1.0 / 6.0);

        // Level offsets are the calibration's business: deviations count from their mean on a log axis.
        std::vector<double> deviation(grid.size());
        double offset = 0.0;
        for (size_t i = 0; i < grid.size(); ++i)
        {
            deviation[i] = levels[i] - independent::autoTargetTiltDb(grid[i]);
            offset += deviation[i] / static_cast<double>(grid.size());
        }
        double worst = 0.0, worstHz = 0.0, worstFilter = 0.0;
        int limited = 0;
        for (size_t i = 0; i < grid.size(); ++i)
        {
            deviation[i] -= offset;
            // A dip the filter boosts beyond the knee of its boost limiter (soft from +7 dB, at most
            // +10 dB) is left partly unfilled by design.
            if (deviation[i] < -3.0 && filterLevels[i] > boostLimiterKneeDb)
            {
                ++limited;
                continue;
            }
            if (std::abs(deviation[i]) > std::abs(worst))
                std::tie(worst, worstHz, worstFilter) = std::tuple{deviation[i], grid[i], filterLevels[i]};
        }
        // The balance of the band: its tilt above the room's modal region.
        std::vector<double> upperHz, upperDeviation;
        for (size_t i = 0; i < grid.size(); ++i)
            if (grid[i] >= 100.0)
            {
                upperHz.push_back(grid[i]);
                upperDeviation.push_back(deviation[i]);
            }
        const double tilt = upperHz.size() >= 2 ? independent::slopePerOctave(upperHz, upperDeviation) : 0.0;
        std::printf("channel %u: tilt line %.0f to %.0f Hz, largest deviation %+.2f dB at %.0f Hz (filter "
                    "%+.1f dB), %d of %zu bands boost-limited, deviation tilted %+.3f dB per octave\n",
                    c, grid.front(), grid.back(), worst, worstHz, worstFilter, limited, grid.size(), tilt);
        EXPECT_LE(std::abs(worst), 3.0) << "at " << worstHz << " Hz";
        if (upperHz.size() >= 2 && upperHz.back() / upperHz.front() >= 16.0)
        {
            EXPECT_LE(std::abs(tilt), 0.25);
        }
    }
}

void checkDelaysFollowThePathLengthsAndGainsStayAtOrBelowZero()
{
    double latest = 0.0;
    for (std::uint32_t c = 0; c < 6; ++c)
        latest = std::max(latest, room->getArrivalTime(static_cast<int>(c), 0));
    // The corrections against the path-length differences. The full-range channels share one offset
    // within five samples: the calibration times the corrected responses, whose onsets each channel's
    // time correction moves by a few samples (it corrects the excess phase of the whole band). The
    // subwoofer, which arrives last, starts later than its flight time by its own low-pass delay.
    std::map<std::uint32_t, double> excess;
    double sharedOffset = 0.0;
    bool someAtZero = false;
    for (std::uint32_t c = 0; c < 6; ++c)
    {
        const auto data = document->getChannelData(c);
        const double expectedMs = (latest - room->getArrivalTime(static_cast<int>(c), 0)) * 1000.0;
        excess[c] = data->delayCorrection_ms - expectedMs;
        if (c != subwoofer)
            sharedOffset += excess[c] / 5.0;
        std::printf("channel %u: delay %.4f ms (path difference %.4f ms), gain %+.2f dB\n", c,
                    data->delayCorrection_ms, expectedMs, data->gainCorrection_dB);
        EXPECT_LE(data->gainCorrection_dB, 0.0f) << "channel " << c;
        someAtZero = someAtZero || data->gainCorrection_dB == 0.0f;
    }
    EXPECT_TRUE(someAtZero);
    std::printf("full-range channels: shared offset %.4f ms\n", sharedOffset);
    for (const auto& [c, value] : excess)
    {
        if (c != subwoofer)
        {
            EXPECT_NEAR(value, sharedOffset, 5 * 1000.0 / fs) << "channel " << c;
        }
    }
}

// Every full-range channel, its true response at the main position through its designed filter and
// with its gain correction, lies at the same level above the target's tilt line from 100 Hz to 10 kHz
// (1/24-octave bands, computed here without the calibration's toolbox functions and grid).
void checkGainCorrectionsLevelTheFullRangeChannels()
{
    const auto grid = independent::logGrid(100.0, 10000.0, 24);
    std::map<std::uint32_t, double> levels;
    for (std::uint32_t c = 0; c < 6; ++c)
    {
        if (c == subwoofer)
            continue;
        const int n = playedLength(c);
        const auto bands = independent::bandLevelsDb(playedPower(c, 0, n), n, fs, grid, 1.0 / 24.0);
        double level = 0.0;
        for (size_t i = 0; i < grid.size(); ++i)
            level += (bands[i] - independent::autoTargetTiltDb(grid[i])) / static_cast<double>(grid.size());
        levels[c] = level + document->getChannelData(c)->gainCorrection_dB;
    }
    const auto [low, high] = std::minmax_element(
        levels.begin(), levels.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    std::printf("calibrated levels spread over %.2f dB (channel %u lowest, %u highest)\n",
                high->second - low->second, low->first, high->first);
    EXPECT_LT(high->second - low->second, 1.0);
}

void checkEveryFiirSectionIsStable()
{
    int checked = 0;
    for (std::uint32_t c = 0; c < 6; ++c)
        for (const std::uint32_t rate : {48000u, 96000u})
        {
            const auto& filters = *document->getChannelFilters(c).filters.at(rate);
            for (const auto* filter : {filters.mixedPhaseFIIR, filters.minPhaseFIIR})
            {
                ASSERT_NE(filter, nullptr) << "channel " << c << " at " << rate;
                for (unsigned s = 0; s < filter->sectionCount; ++s)
                {
                    const float* section = filter->sections + s * fiirSectionFloats;
                    const std::complex<double> a1 = section[0], a2 = section[1];
                    const auto root = std::sqrt(a1 * a1 - 4.0 * a2);
                    EXPECT_LT(std::abs((-a1 + root) / 2.0), 1.0) << "channel " << c << " section " << s;
                    EXPECT_LT(std::abs((-a1 - root) / 2.0), 1.0) << "channel " << c << " section " << s;
                    ++checked;
                }
            }
        }
    EXPECT_GT(checked, 0);
}

/** The room's FIRs converted again for a device of this many IIR sections: as close as those allow,
    every filter is stored (the band from each channel's target low limit, Left and Right from 15 Hz).
    10 sections depart the most; 17, 18 and 128 are counts whose fits once lost their tail to one pole
    at or beyond the unit circle. The fit at the device's own count and the choice of a fit of fewer
    sections are held on their own by the checks before. */
void checkConversionsOnADeviceAreStored(int sections)
{
    const auto start = std::chrono::steady_clock::now();
    for (auto& [rate, pairs] : document->topology["FIIR"])
        pairs.set("NbrOfIIRSections", juce::String(sections));
    const auto errors = designchain::runStage(
        "conversions at " + juce::String(sections) + " sections",
        [](std::uint64_t id)
        {
            auto* pool = DspJobManager::getInstance();
            for (std::uint32_t c = 0; c < 6; ++c)
                for (const std::uint32_t rate : {48000u, 96000u})
                {
                    pool->addJob(new FIRtoFIIRMixedPhaseJob(id, c, document, rate), true);
                    pool->addJob(new FIRtoFIIRMinPhaseJob(id, c, document, rate), true);
                }
        });
    EXPECT_TRUE(errors.empty()) << formatJobErrors(errors);
    int remarks = 0;
    for (std::uint32_t c = 0; c < 6; ++c)
        for (const std::uint32_t rate : {48000u, 96000u})
        {
            const auto& filters = *document->getChannelFilters(c).filters.at(rate);
            EXPECT_NE(filters.mixedPhaseFIIR, nullptr) << "channel " << c << " at " << rate;
            EXPECT_NE(filters.minPhaseFIIR, nullptr) << "channel " << c << " at " << rate;
            for (const auto& remark : {filters.mixedPhaseFIIRRemark, filters.minPhaseFIIRRemark})
                if (remark)
                {
                    ++remarks;
                    EXPECT_EQ(remark->sections, sections);
                    std::printf("channel %u at %u Hz: %.2f dB at %.1f Hz with %d sections\n", c, rate,
                                remark->departureDb, remark->atHz, sections);
                }
        }
    checkEveryFiirSectionIsStable();
    std::printf("conversions at %d sections: every filter stored, %d with a remark (%.0f s)\n", sections,
                remarks, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

/** The room's FIRs fitted at the section count of devices of many sections: every section stable and
    the response within -40 dB of the FIR (the conversion check refuses from -10 dB; the room's fits
    from 96 sections on keep within -49 dB). At these orders the subspace fit puts a few poles just
    beyond the unit circle; were all poles scaled back together, the slow ones would lose their decay:
    the first row's fit would keep only -31 dB, the others' residues would grow until the single-
    precision sections no longer cancel (+140 dB). The order the singular values allow ends below
    2 x 128 - 2 here, so 384 sections fit as 128 do. */
void checkFitsAtManySectionsModelTheTail()
{
    struct Row
    {
        int sections;
        std::uint32_t channel, rate;
        FiirConversionKind kind;
    };
    static constexpr Row rows[] = {{96, 0, 96000, FiirConversionKind::minPhase},
                                   {128, 4, 96000, FiirConversionKind::mixedPhase},
                                   {384, 4, 96000, FiirConversionKind::mixedPhase}};
    for (const auto& row : rows)
    {
        const auto what = std::to_string(row.sections) + " sections, channel " + std::to_string(row.channel) +
                          " at " + std::to_string(row.rate) +
                          (row.kind == FiirConversionKind::mixedPhase ? " mixed" : " min");
        const auto fir = FIRtoFIIRJobBase::firWithOverrides(*document, row.channel, row.rate, row.kind);
        ASSERT_FALSE(fir.empty()) << what;
        const int taps = document->getTopologyParameter("FIIR", row.rate, "NbrOfFIRTaps", 0);
        const int length = static_cast<int>(row.rate);
        FIIR_FILTER_tag* filter = nullptr;
        float* impulse = nullptr;
        const auto code = fir2fiir(fir.data(), static_cast<int>(fir.size()), row.sections, taps, length,
                                   &filter, &impulse, length);
        OtbPtr<float> impulseOwner(impulse);
        ASSERT_EQ(code, OK) << what;
        for (unsigned s = 0; s < filter->sectionCount; ++s)
        {
            const float* section = filter->sections + s * fiirSectionFloats;
            const std::complex<double> a1 = section[0], a2 = section[1];
            const auto root = std::sqrt(a1 * a1 - 4.0 * a2);
            EXPECT_LT(std::abs((-a1 + root) / 2.0), 1.0) << what << ", section " << s;
            EXPECT_LT(std::abs((-a1 - root) / 2.0), 1.0) << what << ", section " << s;
        }
        fiirRelease(filter);
        double error = 0.0, energy = 0.0;
        for (int i = 0; i < length; ++i)
        {
            const double target = i < static_cast<int>(fir.size()) ? fir[static_cast<size_t>(i)] : 0.0;
            error += std::pow(impulse[i] - target, 2.0);
            energy += target * target;
        }
        const double errorDb = 10.0 * std::log10(error / energy);
        std::printf("%s: response error %.1f dB\n", what.c_str(), errorDb);
        EXPECT_LT(errorDb, -40.0) << what;
    }
}

/** A device of 128 sections, more than the fit of these FIRs uses well: the fit at all 128 departs
    more below 40 Hz (1.41 and 0.98 dB) than fits at fewer sections do, and the filter the conversion
    keeps stands at least as close to its FIR as the closest of the fits at 16, 32 and 64 sections, as
    the conversion check judges them (the largest share of a bound on a device of 128 sections). */
void checkManySectionsKeepTheCloserFitOfFewer()
{
    constexpr int sections = 128;
    struct Row
    {
        std::uint32_t channel, rate;
        FiirConversionKind kind;
    };
    static constexpr Row rows[] = {{1, 96000, FiirConversionKind::mixedPhase},
                                   {1, 96000, FiirConversionKind::minPhase}};
    for (const auto& row : rows)
    {
        const auto what = "channel " + std::to_string(row.channel) + " at " + std::to_string(row.rate) +
                          (row.kind == FiirConversionKind::mixedPhase ? " mixed" : " min");
        const auto fir = FIRtoFIIRJobBase::firWithOverrides(*document, row.channel, row.rate, row.kind);
        ASSERT_FALSE(fir.empty()) << what;
        const int count = static_cast<int>(fir.size());
        const int taps = document->getTopologyParameter("FIIR", row.rate, "NbrOfFIRTaps", 0);
        const int length = static_cast<int>(row.rate);
        targetParamS target;
        ASSERT_TRUE(document->getChannelTarget(row.channel, target)) << what;
        const auto shareOfFitAt = [&](int fitted)
        {
            FIIR_FILTER_tag* filter = nullptr;
            float* impulse = nullptr;
            const auto code = fir2fiir(fir.data(), count, fitted, taps, length, &filter, &impulse, length);
            OtbPtr<float> impulseOwner(impulse);
            fiirRelease(filter);
            EXPECT_EQ(code, OK) << what << " at " << fitted;
            const auto departure = fiirDeparture(fir.data(), count, impulse, length, length, target.lowLimitHz);
            const auto error = fiirResponseErrorDb(fir.data(), count, impulse, length);
            return departure && error ? fiirShareOfBounds(*departure, *error, sections)
                                      : std::numeric_limits<double>::infinity();
        };
        const double own = shareOfFitAt(sections);
        const double closestOfFewer = std::min({shareOfFitAt(16), shareOfFitAt(32), shareOfFitAt(64)});
        ASSERT_LT(closestOfFewer, own) << what;

        FIIR_FILTER_tag* filter = nullptr;
        float* impulse = nullptr;
        Fir2FiirJudgedFit judged;
        ASSERT_EQ(fir2fiirClosest(fir.data(), count, sections, taps, length, target.lowLimitHz, &filter, &impulse,
                                  length, judged),
                  OK)
            << what;
        OtbPtr<float> impulseOwner(impulse);
        ASSERT_NE(filter, nullptr) << what;
        EXPECT_EQ(filter->sectionCount, static_cast<unsigned>(sections)) << what;
        fiirRelease(filter);
        ASSERT_TRUE(judged.departure && judged.responseErrorDb) << what;
        const double kept = fiirShareOfBounds(*judged.departure, *judged.responseErrorDb, sections);
        std::printf("%s on %d sections: fitted at %d, share of the bounds %.3f (at 128: %.3f, closest of "
                    "16, 32, 64: %.3f)\n",
                    what.c_str(), sections, judged.fittedSections, kept, own, closestOfFewer);
        EXPECT_LT(judged.fittedSections, sections) << what;
        EXPECT_LE(kept, closestOfFewer + 1e-6) << what;
        EXPECT_NE(judged.judgement.verdict, FiirVerdict::refused) << what;
    }
}

/** The spectrum of x at frequencyHz (its discrete-time Fourier transform). */
std::complex<double> spectrumAt(const std::vector<float>& x, double frequencyHz)
{
    const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi * frequencyHz / fs);
    std::complex<double> phasor = 1.0, sum = 0.0;
    for (const float value : x)
    {
        sum += static_cast<double>(value) * phasor;
        phasor *= step;
    }
    return sum;
}

// The subwoofer with each full-range channel at the main position, each the room's true response
// through its designed filter, delay and gain: across the crossover band (50 to 150 Hz, each
// fraction of an octave alike) their sum beats the random-phase sum (the powers added) by 0.6 dB on
// average; the coherent sum (the magnitudes added) lies up to 3 dB above that.
void checkSubwooferSumsWithTheFullRangeChannels()
{
    constexpr double marginDb = 0.6;
    const auto played = [](std::uint32_t c, const std::vector<float>& trueResponse)
    {
        const auto& rate = *document->getChannelFilters(c).filters.at(fs);
        const auto filter = copyOf(rate.mixedPhaseFIIRImpResponse);
        const auto data = document->getChannelData(c);
        std::vector<std::complex<double>> spectrum;
        for (int f = 50; f <= 150; ++f)
            spectrum.push_back(
                spectrumAt(trueResponse, f) * spectrumAt(filter, f) *
                std::pow(10.0, data->gainCorrection_dB / 20.0) *
                std::polar(1.0, -2.0 * std::numbers::pi * f * data->delayCorrection_ms / 1000.0));
        return spectrum;
    };
    const auto responses = room->getImpulseResponses(0, fs);
    const auto sub = played(subwoofer, responses[subwoofer]);
    std::map<std::uint32_t, std::vector<std::complex<double>>> full;
    for (std::uint32_t c = 0; c < 6; ++c)
        if (c != subwoofer)
        {
            ASSERT_FALSE(responses[c].empty());
            full[c] = played(c, responses[c]);
        }
    // (shortfall against coherent, gain against random phase) of each full-range channel's sum with
    // the subwoofer moved by extraMs.
    const auto figures = [&](double extraMs)
    {
        std::map<std::uint32_t, std::pair<double, double>> result;
        for (const auto& [c, spectrum] : full)
        {
            double actual = 0.0, coherent = 0.0, randomPhase = 0.0;
            for (std::size_t k = 0; k < spectrum.size(); ++k)
            {
                const double f = 50.0 + static_cast<double>(k), weight = 1.0 / f;
                const auto moved = sub[k] * std::polar(1.0, -2.0 * std::numbers::pi * f * extraMs / 1000.0);
                const double a = std::abs(spectrum[k]), b = std::abs(moved);
                actual += weight * std::norm(spectrum[k] + moved);
                coherent += weight * (a + b) * (a + b);
                randomPhase += weight * (a * a + b * b);
            }
            result[c] = {10.0 * std::log10(coherent / actual), 10.0 * std::log10(actual / randomPhase)};
        }
        return result;
    };
    const auto meanGainOf = [](const std::map<std::uint32_t, std::pair<double, double>>& values)
    {
        double mean = 0.0;
        for (const auto& [c, value] : values)
            mean += value.second / static_cast<double>(values.size());
        return mean;
    };
    const auto designed = figures(0.0);
    for (const auto& [c, value] : designed)
        std::printf(
            "channel %u + subwoofer: %.2f dB short of the coherent sum, %+.2f dB against the random-phase "
            "sum\n",
            c, value.first, value.second);
    const double meanGain = meanGainOf(designed);
    double bestMs = 0.0, bestGain = meanGain;
    for (double extraMs = -20.0; extraMs <= 20.0; extraMs += 0.25)
        if (const double gain = meanGainOf(figures(extraMs)); gain > bestGain)
            std::tie(bestMs, bestGain) = std::pair{extraMs, gain};
    std::printf("subwoofer sums: %+.2f dB against the random-phase sum on average (at least %+.1f dB); "
                "moved by %+.2f ms it would sum at %+.2f dB\n",
                meanGain, marginDb, bestMs, bestGain);
    EXPECT_GE(meanGain, marginDb);
}

void checkChannelDataRebuildIsIdenticalAndLeavesThePositionsAlone()
{
    std::map<std::uint32_t, std::pair<std::vector<float>, std::vector<float>>> first;
    for (std::uint32_t c = 0; c < 6; ++c)
    {
        const auto data = document->getChannelData(c);
        first[c] = {copyOf(data->avgImpResp), copyOf(data->avgSpectrum)};
    }
    // Only the channel data: the time-correction designs it hands over to are not part of the check.
    const auto previous = CreateChannelDataJob::setFollowUp({});
    const auto errors = designchain::runStage("CreateChannelDataJob",
                                              [](std::uint64_t id)
                                              {
                                                  for (std::uint32_t c = 0; c < 6; ++c)
                                                      DspJobManager::getInstance()->addJob(
                                                          new CreateChannelDataJob(id, c, document), true);
                                              });
    CreateChannelDataJob::setFollowUp(previous);
    EXPECT_TRUE(errors.empty()) << formatJobErrors(errors);
    for (std::uint32_t c = 0; c < 6; ++c)
    {
        const auto data = document->getChannelData(c);
        EXPECT_EQ(copyOf(data->avgImpResp), first[c].first) << c;
        EXPECT_EQ(copyOf(data->avgSpectrum), first[c].second) << c;
    }
    for (const auto& [key, position] : stored)
    {
        const auto& record = *document->getMeasurement(key.first)->channels.at(key.second);
        EXPECT_EQ(copyOf(record.impresp), position.response) << key.first << "/" << key.second;
        EXPECT_EQ(record.delay, position.delay) << key.first << "/" << key.second;
    }
}

TEST_F(DesignChain, StagesOnTheSimulatedRoom)
{
    {
        SCOPED_TRACE("EveryStageSucceeds");
        checkEveryStageSucceeds();
    }
    {
        SCOPED_TRACE("CorrectedResponseFollowsTheTarget");
        checkCorrectedResponseFollowsTheTarget();
    }
    {
        SCOPED_TRACE("DelaysFollowThePathLengthsAndGainsStayAtOrBelowZero");
        checkDelaysFollowThePathLengthsAndGainsStayAtOrBelowZero();
    }
    {
        SCOPED_TRACE("GainCorrectionsLevelTheFullRangeChannels");
        checkGainCorrectionsLevelTheFullRangeChannels();
    }
    {
        SCOPED_TRACE("SubwooferSumsWithTheFullRangeChannels");
        checkSubwooferSumsWithTheFullRangeChannels();
    }
    {
        SCOPED_TRACE("EveryFiirSectionIsStable");
        checkEveryFiirSectionIsStable();
    }
    {
        SCOPED_TRACE("ChannelDataRebuildIsIdenticalAndLeavesThePositionsAlone");
        checkChannelDataRebuildIsIdenticalAndLeavesThePositionsAlone();
    }
    {
        SCOPED_TRACE("FitsAtManySectionsModelTheTail");
        checkFitsAtManySectionsModelTheTail();
    }
    {
        SCOPED_TRACE("ManySectionsKeepTheCloserFitOfFewer");
        checkManySectionsKeepTheCloserFitOfFewer();
    }
    {
        // Last: it replaces the filters the checks above read.
        for (const int sections : {10, 17, 18, 128})
        {
            SCOPED_TRACE("ConversionsOnADeviceAreStored at " + std::to_string(sections) + " sections");
            checkConversionsOnADeviceAreStored(sections);
        }
    }
}
} // namespace
