// The FIR-to-FIIR conversions of two simulated rooms, designed for a device of 1000/1000/1840/2000
// FIR taps at 44.1/48/88.2/96 kHz, converted again at 4 to 30 IIR sections: every channel's mixed-
// and minimum-phase FIR at every rate. For each section count, rate and kind it prints the worst
// band deviation from 40 Hz to 16 kHz and below 40 Hz (from the channel's target low limit), the
// largest broadband offset and the largest response error, with the channel where each lies, and
// how the conversion check judges them. The rooms: the walk's (5.1, seed 1, two-way loudspeakers,
// three positions) and the design chain's (5.1, seed 5, three positions).
//
//   velumo_fiir_conversion_table walk|chain [threads [sections...]]
// Runs by hand only; it is not a timing benchmark.

#include "DesignChain.h"

#include "dsp/jobs/FIRtoFIIRJobs.h"
#include "dsp/toolbox/FiirResponseCheck.h"
#include "dsp/toolbox/FiirResponseCheckBounds.h"
#include "dsp/toolbox/Fir2Fiir.h"
#include "dsp/toolbox/ToolboxAlloc.h"
#include "model/proxy/DataProxy.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"
#include "utils/tasks/TaskManager.h"
#include "utils/testsupport/MessageLoop.h"
#include "utils/testsupport/TemporaryHome.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

using namespace ovrintoolbox;

namespace
{
constexpr int fs = 48000;
constexpr std::uint32_t subwoofer = 3;
const std::map<unsigned, int> deviceTaps{{44100, 1000}, {48000, 1000}, {88200, 1840}, {96000, 2000}};

struct Conversion
{
    std::uint32_t channel = 0, rate = 0;
    FiirConversionKind kind = FiirConversionKind::mixedPhase;
    int sections = 0;
    std::vector<float> fir;
    double lowLimitHz = 40.0;
    // Results.
    ERR_CODE code = OK;
    FiirDeparture departure;
    double errorDb = 0.0;
    FiirVerdict verdict = FiirVerdict::stands;
    int fitted = 0;
};

ovrin::OvrinDocument::Ptr designRoom(bool walk)
{
    simroom::RoomSettings settings;
    settings.seed = walk ? 1 : 5;
    settings.layout = simroom::SpeakerLayout::Surround51;
    settings.numListeningPositions = 3;
    settings.twoWayLoudspeakers = walk;
    const simroom::SimulatedRoom room(settings);
    ovrin::OvrinDocument::Ptr document = new ovrin::OvrinDocument();
    designchain::storeSimulatedMeasurements(*document, room, fs, {subwoofer});
    std::vector<std::uint32_t> rates;
    for (const auto& [rate, taps] : deviceTaps)
    {
        juce::StringPairArray pairs;
        pairs.set("NbrOfFIRTaps", juce::String(taps));
        pairs.set("NbrOfIIRSections", "30");
        document->topology["FIIR"][rate] = pairs;
        rates.push_back(rate);
    }
    document->filterSampleRates = rates;
    designchain::setChannelGroups({{0, {0, 1}}, {2, {2}}, {3, {3}}, {4, {4, 5}}});
    for (const auto& [stage, errors] : designchain::runDesignStages(document))
        std::fprintf(stderr, "design stage %s failed: %s\n", stage.toRawUTF8(),
                     formatJobErrors(errors).toRawUTF8());
    return document;
}

void convert(Conversion& c)
{
    const int taps = deviceTaps.at(c.rate);
    FIIR_FILTER_tag* filter = nullptr;
    float* impulse = nullptr;
    const int length = static_cast<int>(c.rate);
    Fir2FiirJudgedFit judged;
    c.code = fir2fiirClosest(c.fir.data(), static_cast<int>(c.fir.size()), c.sections, taps,
                             static_cast<int>(c.rate), c.lowLimitHz, &filter, &impulse, length, judged);
    OtbPtr<float> impulseOwner(impulse);
    if (filter != nullptr)
        fiirRelease(filter);
    if (c.code != OK)
        return;
    c.departure = judged.departure.value_or(FiirDeparture{});
    c.errorDb = judged.responseErrorDb.value_or(0.0);
    c.verdict = judged.judgement.verdict;
    c.fitted = judged.fittedSections;
}

const char* kindName(FiirConversionKind kind)
{
    return kind == FiirConversionKind::mixedPhase ? "mixed" : "min";
}

const char* verdictName(FiirVerdict verdict)
{
    switch (verdict)
    {
    case FiirVerdict::stands:
        return "stored";
    case FiirVerdict::standsWithRemark:
        return "remark";
    default:
        return "REFUSED";
    }
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || (std::strcmp(argv[1], "walk") != 0 && std::strcmp(argv[1], "chain") != 0))
    {
        std::fprintf(stderr, "usage: %s walk|chain [threads [sections...]]\n", argv[0]);
        return 2;
    }
    const bool walk = std::strcmp(argv[1], "walk") == 0;
    const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
    std::vector<int> counts{4, 8, 10, 12, 16, 20, 30};
    if (argc > 3)
    {
        counts.clear();
        for (int i = 3; i < argc; ++i)
            counts.push_back(std::atoi(argv[i]));
    }

    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;
    SettingsManager::userSettings().setValue(settingkeys::cpu, threads);
    const auto document = designRoom(walk);

    std::vector<Conversion> conversions;
    for (const int sections : counts)
        for (const auto& [rate, taps] : deviceTaps)
            for (const auto kind : {FiirConversionKind::mixedPhase, FiirConversionKind::minPhase})
                for (std::uint32_t c = 0; c < 6; ++c)
                {
                    Conversion conversion;
                    conversion.channel = c;
                    conversion.rate = rate;
                    conversion.kind = kind;
                    conversion.sections = sections;
                    conversion.fir = FIRtoFIIRJobBase::firWithOverrides(*document, c, rate, kind);
                    targetParamS target;
                    if (document->getChannelTarget(c, target))
                        conversion.lowLimitHz = target.lowLimitHz;
                    conversions.push_back(std::move(conversion));
                }
    std::atomic<size_t> next{0};
    std::mutex printing;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(
            [&]
            {
                for (size_t i; (i = next++) < conversions.size();)
                {
                    auto& c = conversions[i];
                    convert(c);
                    const std::lock_guard<std::mutex> lock(printing);
                    std::printf(
                        "row %s S=%d %u %s ch%u low %.0f Hz: code %d, band %.2f dB at %.0f Hz, below 40 Hz "
                        "%.2f dB at %.1f Hz, offset %+.2f dB, error %.1f dB, fitted at %d: %s\n",
                        argv[1], c.sections, c.rate, kindName(c.kind), c.channel + 1, c.lowLimitHz,
                        static_cast<int>(c.code), c.departure.band.deviationDb, c.departure.band.atHz,
                        c.departure.bassBand.deviationDb, c.departure.bassBand.atHz, c.departure.offsetDb,
                        c.errorDb, c.fitted, verdictName(c.verdict));
                    std::fflush(stdout);
                }
            });
    for (auto& thread : pool)
        thread.join();

    std::printf("\n| room | S | rate | kind | band 40 Hz-16 kHz (ch) | below 40 Hz (ch) | |offset| (ch) | "
                "error dB (ch) "
                "| stored/remark/refused |\n|---|---|---|---|---|---|---|---|---|\n");
    for (const int sections : counts)
        for (const auto& [rate, taps] : deviceTaps)
            for (const auto kind : {FiirConversionKind::mixedPhase, FiirConversionKind::minPhase})
            {
                const Conversion* band = nullptr;
                const Conversion* bass = nullptr;
                const Conversion* offset = nullptr;
                const Conversion* error = nullptr;
                int verdicts[3] = {0, 0, 0};
                for (const auto& c : conversions)
                {
                    if (c.sections != sections || c.rate != rate || c.kind != kind)
                        continue;
                    ++verdicts[c.code != OK ? 2 : static_cast<int>(c.verdict)];
                    if (c.code != OK)
                        continue;
                    if (band == nullptr || c.departure.band.deviationDb > band->departure.band.deviationDb)
                        band = &c;
                    if (bass == nullptr ||
                        c.departure.bassBand.deviationDb > bass->departure.bassBand.deviationDb)
                        bass = &c;
                    if (offset == nullptr ||
                        std::fabs(c.departure.offsetDb) > std::fabs(offset->departure.offsetDb))
                        offset = &c;
                    if (error == nullptr || c.errorDb > error->errorDb)
                        error = &c;
                }
                if (band == nullptr)
                {
                    std::printf("| %s | %d | %u | %s | - | - | - | - | %d/%d/%d |\n", argv[1], sections, rate,
                                kindName(kind), verdicts[0], verdicts[1], verdicts[2]);
                    continue;
                }
                std::printf("| %s | %d | %u | %s | %.2f at %.0f Hz (%u) | %.2f at %.1f Hz (%u) | %.2f (%u) | "
                            "%.1f (%u) "
                            "| %d/%d/%d |\n",
                            argv[1], sections, rate, kindName(kind), band->departure.band.deviationDb,
                            band->departure.band.atHz, band->channel + 1,
                            bass->departure.bassBand.deviationDb, bass->departure.bassBand.atHz,
                            bass->channel + 1, std::fabs(offset->departure.offsetDb), offset->channel + 1,
                            error->errorDb, error->channel + 1, verdicts[0], verdicts[1], verdicts[2]);
            }
    testsupport::runMessageLoopUntil([] { return DspJobManager::getInstance()->getBusyCount() == 0; });
    DspJobManager::getInstance(true);
    TaskManager::getInstance(true);
    ovrin::DataProxy::getInstance(true);
    return 0;
}
