// The FIR-to-FIIR conversions of the walk's room (the 5.1 room of seed 1 with two-way loudspeakers,
// measured at three positions at 48 kHz) on a device that takes FIIR filters at every rate: each
// is stored, without and with delay overrides that the taps leave room for, on a device of 30 IIR
// sections and on one of 10, where the filters that depart more than usual carry a remark; and the
// room's conversions that show the check's bounds by section count.
#include "DesignChain.h"

#include "dsp/jobs/FIRtoFIIRJobs.h"
#include "dsp/toolbox/Fir2Fiir.h"
#include "dsp/toolbox/FiirResponseCheck.h"
#include "dsp/toolbox/FiirResponseCheckBounds.h"
#include "dsp/toolbox/ToolboxAlloc.h"
#include "model/proxy/DataProxy.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"
#include "utils/tasks/TaskManager.h"
#include "utils/testsupport/MessageLoop.h"
#include "utils/testsupport/TemporaryHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

using namespace ovrintoolbox;

namespace
{
constexpr int fs = 48000;
constexpr std::uint32_t subwoofer = 3;

class WalkRoomConversions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SettingsManager::userSettings().setValue(settingkeys::cpu, 2);
        simroom::RoomSettings settings;
        settings.seed = 1;
        settings.layout = simroom::SpeakerLayout::Surround51;
        settings.numListeningPositions = 3;
        settings.twoWayLoudspeakers = true;
        room = std::make_unique<simroom::SimulatedRoom>(settings);
    }

    void TearDown() override
    {
        testsupport::runMessageLoopUntil([] { return DspJobManager::getInstance()->getBusyCount() == 0; });
        DspJobManager::getInstance(true);
        TaskManager::getInstance(true);
        ovrin::DataProxy::getInstance(true);
    }

    /** The walk's room measured and designed for a device of these FIR taps and IIR sections per rate. */
    ovrin::OvrinDocument::Ptr design(const std::map<unsigned, std::pair<int, int>>& tapsAndSections)
    {
        ovrin::OvrinDocument::Ptr document = new ovrin::OvrinDocument();
        designchain::storeSimulatedMeasurements(*document, *room, fs, {subwoofer});
        // Set directly: a device reports 88.2 kHz only as the half of 176.4 kHz.
        std::vector<std::uint32_t> rates;
        for (const auto& [rate, counts] : tapsAndSections)
        {
            juce::StringPairArray pairs;
            pairs.set("NbrOfFIRTaps", juce::String(counts.first));
            pairs.set("NbrOfIIRSections", juce::String(counts.second));
            document->topology["FIIR"][rate] = pairs;
            rates.push_back(rate);
        }
        document->filterSampleRates = rates;
        designchain::setChannelGroups({{0, {0, 1}}, {2, {2}}, {3, {3}}, {4, {4, 5}}});
        const auto failures = designchain::runDesignStages(document);
        for (const auto& [stage, errors] : failures)
            ADD_FAILURE() << stage << ": " << formatJobErrors(errors);
        return document;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;
    std::unique_ptr<simroom::SimulatedRoom> room;
};

/** Every channel's conversions at every rate of the document: the FIIR filters stored, else the
    group's errors and reasons as a failure. */
void convertEverything(const ovrin::OvrinDocument::Ptr& document, const char* what)
{
    auto* manager = DspJobManager::getInstance();
    bool done = false;
    DspJobErrors errors;
    juce::StringArray reasons;
    const auto id = manager->createTask("conversions");
    manager->startReportingGroup(
        id, nullptr,
        [&](std::uint32_t, void*, const DspJobErrors& e, const juce::StringArray& r)
        {
            errors = e;
            reasons = r;
            done = true;
        },
        1);
    for (std::uint32_t c = 0; c < 6; ++c)
        for (const auto rate : document->getFilterDesignRates())
        {
            manager->addJob(new FIRtoFIIRMixedPhaseJob(id, c, document, rate), true);
            manager->addJob(new FIRtoFIIRMinPhaseJob(id, c, document, rate), true);
        }
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return done; }, 600000));
    EXPECT_TRUE(errors.empty()) << what << ": " << formatJobErrors(errors) << " "
                                << reasons.joinIntoString(" ");
}

/** Gives the device this many IIR sections at every rate. */
void setSections(const ovrin::OvrinDocument::Ptr& document, int sections)
{
    for (auto& [rate, pairs] : document->topology["FIIR"])
        pairs.set("NbrOfIIRSections", juce::String(sections));
}

/** Every FIIR filter is there, with a remark exactly where it departs more than the usual bounds
    (filters within 0.05 dB of a bound are left out: their response, run again, may fall either side);
    prints how far each lies from its FIR in the check's bands. */
void expectEveryFilterStored(const ovrin::OvrinDocument::Ptr& document, const char* what)
{
    double worst = 0.0, worstBelow40 = 0.0;
    int remarks = 0;
    for (std::uint32_t c = 0; c < 6; ++c)
        for (const auto rate : document->getFilterDesignRates())
            for (const auto kind : {FiirConversionKind::mixedPhase, FiirConversionKind::minPhase})
            {
                const auto& record = document->getChannelFilters(c).forRate(rate);
                auto* filter =
                    kind == FiirConversionKind::mixedPhase ? record.mixedPhaseFIIR : record.minPhaseFIIR;
                const auto& remark = kind == FiirConversionKind::mixedPhase ? record.mixedPhaseFIIRRemark
                                                                            : record.minPhaseFIIRRemark;
                ASSERT_NE(filter, nullptr) << what << ": channel " << c << " at " << rate;
                std::vector<float> response(rate, 0.0f);
                response[0] = 1.0f;
                filter->process(filter, response.data(), response.data(), static_cast<int>(rate), 0, 1);
                fiirReset(filter);
                const auto fir = FIRtoFIIRJobBase::firWithOverrides(*document, c, rate, kind);
                targetParamS target;
                ASSERT_TRUE(document->getChannelTarget(c, target));
                const auto departure =
                    fiirDeparture(fir.data(), static_cast<int>(fir.size()), response.data(),
                                  static_cast<int>(rate), static_cast<int>(rate), target.lowLimitHz);
                ASSERT_TRUE(departure.has_value());
                worst = std::max(worst, departure->band.deviationDb);
                worstBelow40 = std::max(worstBelow40, departure->bassBand.deviationDb);
                const double beyond = std::max(departure->band.deviationDb - fiirUsualBounds.bandDb,
                                               departure->bassBand.deviationDb - fiirUsualBounds.bassBandDb);
                if (std::fabs(beyond) < 0.05)
                    continue;
                EXPECT_EQ(remark.has_value(), beyond > 0.0) << what << ": channel " << c << " at " << rate;
                if (!remark)
                    continue;
                ++remarks;
                const int sections = document->getTopologyParameter("FIIR", rate, "NbrOfIIRSections", 0);
                const int taps = document->getTopologyParameter("FIIR", rate, "NbrOfFIRTaps", 0);
                EXPECT_EQ(remark->sections, sections);
                EXPECT_EQ(remark->taps, taps);
                EXPECT_GT(remark->departureDb, fiirUsualBounds.bandDb);
            }
    std::printf("[ figures  ] %s: every FIIR filter stored, the largest band deviation %.2f dB, below 40 Hz "
                "%.2f dB (usually at most %.2f and %.2f); %d with a remark\n",
                what, worst, worstBelow40, fiirUsualBounds.bandDb, fiirUsualBounds.bassBandDb, remarks);
}

// A device that takes FIIR filters at every rate: the first-generation simulator's 1000 FIR taps at
// 44.1 and 48 kHz, the default 1840 and 2000 at 88.2 and 96 kHz.
TEST_F(WalkRoomConversions, AreStoredAtEveryDeviceRateAndSectionCountWithAndWithoutAPrecomputedDelay)
{
    auto document =
        design({{44100, {1000, 30}}, {48000, {1000, 30}}, {88200, {1840, 30}}, {96000, {2000, 30}}});
    ASSERT_EQ(document->getFilterDesignRates(), (std::vector<std::uint32_t>{44100, 48000, 88200, 96000}));
    expectEveryFilterStored(document, "as designed");

    // The same FIRs on a device of 10 IIR sections: as close as those allow, stored.
    const auto start = std::chrono::steady_clock::now();
    setSections(document, 10);
    convertEverything(document, "10 sections");
    expectEveryFilterStored(document, "10 sections");
    setSections(document, 30);
    std::printf("[ figures  ] the conversions at 10 sections took %.0f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

    // A delay override of 2 ms and a gain override of -3 dB precomputed into every filter: the main
    // impulses (16.33 ms into the mixed-phase FIRs) stay within the taps (20.8 ms and more).
    document->gainDelayInFilter = true;
    for (std::uint32_t c = 0; c < 6; ++c)
    {
        document->getChannelData(c)->delayOverride_ms = 2.0f;
        document->getChannelData(c)->gainOverride_dB = -3.0f;
    }
    convertEverything(document, "2 ms and -3 dB precomputed");
    expectEveryFilterStored(document, "2 ms and -3 dB precomputed");
}

/** One conversion of the walk's room at a section count, and the part of the band where it departs
    most: 0 below 40 Hz, 1 to 4 the octaves of fiirLowOctaveEdgesHz. */
struct BoundRow
{
    int sections;
    std::uint32_t rate;
    FiirConversionKind kind;
    std::uint32_t channel;
    int part;
    /** It departs more than this there: a tighter bound would refuse a good conversion. */
    double departsMoreThanDb;
};

// The conversions of the walk's room that lie closest to the check's bounds at their section counts
// (bench/conversion: every count on four rooms): each is stored, though it departs more than the
// bound of a device with more sections, or than the usual bounds, would allow.
TEST_F(WalkRoomConversions, BoundsBySectionCountStoreTheRoomsClosestConversions)
{
    const auto document =
        design({{44100, {1000, 30}}, {48000, {1000, 30}}, {88200, {1840, 30}}, {96000, {2000, 30}}});
    const std::map<unsigned, int> taps{{44100, 1000}, {48000, 1000}, {88200, 1840}, {96000, 2000}};
    constexpr auto mixed = FiirConversionKind::mixedPhase;
    // Each departs more than the bound of a device of more sections would allow there.
    static constexpr BoundRow rows[] = {
        {1, 96000, mixed, 3, 1, 13.75}, {2, 48000, mixed, 3, 1, 13.75}, {3, 48000, mixed, 3, 1, 9.0},
        {9, 48000, mixed, 3, 0, 3.75},  {9, 48000, mixed, 3, 1, 3.25},  {10, 44100, mixed, 3, 1, 2.25},
        {11, 96000, mixed, 3, 0, 2.25}, {12, 44100, mixed, 3, 1, 2.0}};
    for (const auto& row : rows)
    {
        const auto fir = FIRtoFIIRJobBase::firWithOverrides(*document, row.channel, row.rate, row.kind);
        targetParamS target;
        ASSERT_TRUE(document->getChannelTarget(row.channel, target));
        FIIR_FILTER_tag* filter = nullptr;
        float* impulse = nullptr;
        const int length = static_cast<int>(row.rate);
        Fir2FiirJudgedFit judged;
        const auto code = fir2fiirClosest(fir.data(), static_cast<int>(fir.size()), row.sections, taps.at(row.rate),
                                          length, target.lowLimitHz, &filter, &impulse, length, judged);
        OtbPtr<float> impulseOwner(impulse);
        if (filter != nullptr)
            fiirRelease(filter);
        const auto what = juce::String(row.sections) + " sections, ch" + juce::String(row.channel + 1) + " at " +
                          juce::String(row.rate) + (row.kind == mixed ? " mixed" : " min");
        ASSERT_EQ(code, OK) << what;
        ASSERT_TRUE(judged.departure && judged.responseErrorDb) << what;
        const auto& part = row.part == 0 ? judged.departure->bassBand
                                         : judged.departure->lowOctaves[static_cast<size_t>(row.part - 1)];
        std::printf("[ figures  ] %s, fitted at %d: %.2f dB at %.1f Hz\n", what.toRawUTF8(), judged.fittedSections,
                    part.deviationDb, part.atHz);
        EXPECT_GT(part.deviationDb, row.departsMoreThanDb) << what;
        EXPECT_NE(judged.judgement.verdict, FiirVerdict::refused) << what;
        // The verdict kept is the check's own on the filter's figures at the device's count.
        EXPECT_EQ(judgeFiirConversion(*judged.departure, *judged.responseErrorDb, row.sections).verdict,
                  judged.judgement.verdict)
            << what;
    }
}

} // namespace
