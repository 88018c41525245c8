// The FIR-to-FIIR conversions of simulated rooms, designed for a device of 1000/1000/1840/2000 FIR
// taps at 44.1/48/88.2/96 kHz, converted again at every IIR section count a device may report from
// 1 to 64 and at 80, 96, 128, 192, 255 and 384: every channel's mixed- and minimum-phase FIR at every
// rate. Every conversion prints a row (its departure from 40 Hz to 16 kHz, from 700 Hz up and below
// 40 Hz from the channel's target low limit, its broadband offset, its response error and the check's
// verdict, and the count whose fit was kept: 0 for the FIR taps alone, which is what a device of one
// section keeps). A table follows with the worst of each figure by section count, rate and kind. The
// rooms (5.1, three positions each):
//   walk   the walk's (seed 1, two-way loudspeakers)
//   chain  the design chain's (seed 5)
//   seed3  seed 3, two-way loudspeakers
//   seed8  seed 8
//
//   velumo_fiir_conversion_table walk|chain|seed3|seed8 [threads [sections...]]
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

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace ovrintoolbox;

namespace
{
// The rate the simulated measurements are stored at; the filters are converted at the rates of
// deviceTaps.
constexpr int fs = 48000;
constexpr std::uint32_t subwoofer = 3;
// Used twice, for the topology the filters are designed for and for the tap count of each
// conversion, so the two cannot drift apart. The map is sorted, which fixes the order of the rates
// in the table.
const std::map<unsigned, int> deviceTaps{{44100, 1000}, {48000, 1000}, {88200, 1840}, {96000, 2000}};

// One unit of work and its outcome. The main thread fills the upper fields before the workers
// start; the results are written by convert, in the one worker that takes the entry. The other
// results mean something only when code is OK: on a failure they keep their defaults, among them
// the verdict stands.
struct Conversion
{
    std::uint32_t channel = 0, rate = 0;
    FiirConversionKind kind = FiirConversionKind::mixedPhase;
    int sections = 0;
    std::vector<float> fir;
    // Stays at 40 Hz for a channel that has no target.
    double lowLimitHz = 40.0;
    // Results.
    ERR_CODE code = OK;
    FiirDeparture departure;
    double errorDb = 0.0;
    FiirVerdict verdict = FiirVerdict::stands;
    int fitted = 0;
};

struct BenchRoom
{
    const char* name;
    std::uint64_t seed;
    bool twoWay;
};

constexpr BenchRoom benchRooms[] = {{"walk", 1, true}, {"chain", 5, false}, {"seed3", 3, true}, {"seed8", 8, false}};

/** Every section count the bench converts at unless told otherwise. */
std::vector<int> everyBenchCount()
{
    std::vector<int> counts;
    for (int s = 1; s <= 64; ++s)
        counts.push_back(s);
    for (const int s : {80, 96, 128, 192, 255, 384})
        counts.push_back(s);
    return counts;
}

// Builds the project whose FIRs are converted: measurements first, then the device's topology and
// rates, then the channel groups, and last the design stages that work from all of these.
ovrin::OvrinDocument::Ptr designRoom(const BenchRoom& benchRoom)
{
    simroom::RoomSettings settings;
    settings.seed = benchRoom.seed;
    settings.layout = simroom::SpeakerLayout::Surround51;
    settings.numListeningPositions = 3;
    settings.twoWayLoudspeakers = benchRoom.twoWay;
    const simroom::SimulatedRoom room(settings);
    ovrin::OvrinDocument::Ptr document = new ovrin::OvrinDocument();
    designchain::storeSimulatedMeasurements(*document, room, fs, {subwoofer});
    std::vector<std::uint32_t> rates;
    for (const auto& [rate, taps] : deviceTaps)
    {
        // The design sees one fixed device of 30 IIR sections. The section counts under test enter
        // only later, in convert, so every count starts from the same FIRs.
        juce::StringPairArray pairs;
        pairs.set("NbrOfFIRTaps", juce::String(taps));
        pairs.set("NbrOfIIRSections", "30");
        document->topology["FIIR"][rate] = pairs;
        rates.push_back(rate);
    }
    document->filterSampleRates = rates;
    // The left and right channels and the two surrounds are designed as pairs; the centre and the
    // subwoofer stand alone. Each group is keyed by its first channel.
    designchain::setChannelGroups({{0, {0, 1}}, {2, {2}}, {3, {3}}, {4, {4, 5}}});
    // Only failed stages come back here. They go to stderr, apart from the rows on stdout, and the
    // run continues with whatever the document then holds.
    for (const auto& [stage, errors] : designchain::runDesignStages(document))
        std::fprintf(stderr, "design stage %s failed: %s\n", stage.toRawUTF8(),
                     formatJobErrors(errors).toRawUTF8());
    return document;
}

// Converts one FIR at its section count and keeps only the figures of the judgement. The filter
// and the impulse response are by-products and are released here. It touches nothing but its own
// entry, so several threads can run it on different entries.
void convert(Conversion& c)
{
    const int taps = deviceTaps.at(c.rate);
    FIIR_FILTER_tag* filter = nullptr;
    float* impulse = nullptr;
    // As many samples as the rate, so one second of impulse response at every rate.
    const int length = static_cast<int>(c.rate);
    Fir2FiirJudgedFit judged;
    c.code = fir2fiirClosest(c.fir.data(), static_cast<int>(c.fir.size()), c.sections, taps,
                             static_cast<int>(c.rate), c.lowLimitHz, &filter, &impulse, length, judged);
    // Takes ownership before the code is looked at, and the filter is released before that too, so
    // the early return on a failure leaks neither.
    OtbPtr<float> impulseOwner(impulse);
    if (filter != nullptr)
        fiirRelease(filter);
    if (c.code != OK)
        return;
    // A figure the judgement does not supply is recorded as zero or as a default departure, so a
    // 0.00 in a row can also mean that it was not measured.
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

/** The worst conversions of one section count (and, when given, one rate and kind). */
struct Worst
{
    // These point into the vector of conversions, which must not grow or move while a Worst is in
    // use. The first successful conversion fills all five, so one null check covers them all.
    const Conversion* band = nullptr;
    const Conversion* upper = nullptr;
    const Conversion* bass = nullptr;
    const Conversion* offset = nullptr;
    const Conversion* error = nullptr;
    int verdicts[3] = {0, 0, 0};
    int failed = 0;

    void add(const Conversion& c)
    {
        if (c.code != OK)
            ++failed;
        if (c.code != OK)
            return;
        // Uses the verdict as an index, so the enumeration's values must be 0 to 2 in the order of
        // the table's heading: stored, remark, refused.
        ++verdicts[static_cast<int>(c.verdict)];
        // True for the first conversion and then only for a strictly larger figure, so among equal
        // ones the earliest in the list is named.
        const auto more = [&c](const Conversion* worst, auto figure)
        { return worst == nullptr || figure(c) > figure(*worst); };
        if (more(band, [](const Conversion& x) { return x.departure.band.deviationDb; }))
            band = &c;
        if (more(upper, [](const Conversion& x) { return x.departure.upperBand.deviationDb; }))
            upper = &c;
        if (more(bass, [](const Conversion& x) { return x.departure.bassBand.deviationDb; }))
            bass = &c;
        // The offset has a sign, so its size is compared: -1.5 dB is worse than +1.0 dB.
        if (more(offset, [](const Conversion& x) { return std::fabs(x.departure.offsetDb); }))
            offset = &c;
        if (more(error, [](const Conversion& x) { return x.errorDb; }))
            error = &c;
    }
};

void printWorst(const char* room, const char* what, int sections, const Worst& w)
{
    // Without a single successful conversion there is no worst one to name; the row then shows
    // dashes and the number of failures.
    if (w.band == nullptr)
    {
        std::printf("| %s | %d | %s | - | - | - | - | - | 0/0/0 | %d |\n", room, sections, what, w.failed);
        return;
    }
    // Returns a string of its own because one printf call uses five of these texts; pointers to
    // the shared buffer would all show the last one written. The temporary strings live until that
    // call ends. Channels are printed from 1, so the subwoofer, index 3, is ch4.
    const auto where = [](const Conversion& c)
    {
        static thread_local char text[64];
        std::snprintf(text, sizeof text, "%u %s ch%u", c.rate, kindName(c.kind), c.channel + 1);
        return std::string(text);
    };
    std::printf("| %s | %d | %s | %.2f at %.0f Hz (%s) | %.2f at %.0f Hz (%s) | %.2f at %.1f Hz (%s) | %.2f (%s) | "
                "%.1f (%s) | %d/%d/%d | %d |\n",
                room, sections, what, w.band->departure.band.deviationDb, w.band->departure.band.atHz,
                where(*w.band).c_str(), w.upper->departure.upperBand.deviationDb, w.upper->departure.upperBand.atHz,
                where(*w.upper).c_str(), w.bass->departure.bassBand.deviationDb, w.bass->departure.bassBand.atHz,
                where(*w.bass).c_str(), std::fabs(w.offset->departure.offsetDb), where(*w.offset).c_str(),
                w.error->errorDb, where(*w.error).c_str(), w.verdicts[0], w.verdicts[1], w.verdicts[2], w.failed);
}
} // namespace

int main(int argc, char** argv)
{
    const BenchRoom* benchRoom = nullptr;
    for (const auto& r : benchRooms)
        if (argc >= 2 && std::strcmp(argv[1], r.name) == 0)
            benchRoom = &r;
    if (benchRoom == nullptr)
    {
        std::fprintf(stderr, "usage: %s walk|chain|seed3|seed8 [threads [sections...]]\n", argv[0]);
        return 2;
    }
    const char* room = benchRoom->name;
    // atoi gives 0 for text that is not a number, and max turns that into one thread.
    const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
    std::vector<int> counts = everyBenchCount();
    if (argc > 3)
    {
        // Counts on the command line replace the whole default list. One given twice is converted
        // twice, and both runs enter its table rows.
        counts.clear();
        for (int i = 3; i < argc; ++i)
            counts.push_back(std::atoi(argv[i]));
    }

    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;
    // Set before the design, so that its jobs find the same thread count as the pool below. The
    // temporary home comes first, ahead of any write to the settings.
    SettingsManager::userSettings().setValue(settingkeys::cpu, threads);
    const auto document = designRoom(*benchRoom);

    std::vector<Conversion> conversions;
    // The largest counts first, so that the slowest conversions do not end the run alone.
    std::vector<int> order = counts;
    std::sort(order.rbegin(), order.rend());
    // The default list has 70 counts, which with 4 rates, 2 kinds and 6 channels makes 3360
    // conversions.
    for (const int sections : order)
        for (const auto& [rate, taps] : deviceTaps)
            for (const auto kind : {FiirConversionKind::mixedPhase, FiirConversionKind::minPhase})
                for (std::uint32_t c = 0; c < 6; ++c)
                {
                    Conversion conversion;
                    conversion.channel = c;
                    conversion.rate = rate;
                    conversion.kind = kind;
                    conversion.sections = sections;
                    // Every entry holds its own copy of the FIR and its low limit, so the workers
                    // never need the document.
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
                // The atomic increment hands each index to exactly one thread, so the entries need
                // no lock. The vector already has its final size, and the references into it stay
                // valid.
                for (size_t i; (i = next++) < conversions.size();)
                {
                    auto& c = conversions[i];
                    convert(c);
                    // Taken after the conversion, so only the printing is serialised. It keeps the
                    // row and sub lines of one conversion together; the pairs themselves appear in
                    // the order the conversions finish.
                    const std::lock_guard<std::mutex> lock(printing);
                    std::printf("row %s S=%d %u %s ch%u low %.0f Hz: code %d, band %.2f dB at %.0f Hz, from 700 Hz "
                                "%.2f dB at %.0f Hz, below 40 Hz %.2f dB at %.1f Hz, offset %+.2f dB, error %.1f dB, "
                                "fitted at %d: %s\n",
                                room, c.sections, c.rate, kindName(c.kind), c.channel + 1, c.lowLimitHz,
                                static_cast<int>(c.code), c.departure.band.deviationDb, c.departure.band.atHz,
                                c.departure.upperBand.deviationDb, c.departure.upperBand.atHz,
                                c.departure.bassBand.deviationDb, c.departure.bassBand.atHz, c.departure.offsetDb,
                                c.errorDb, c.fitted, verdictName(c.verdict));
                    // The same conversion in compact form for scripts, as deviation@frequency: the
                    // bass band, then each low octave, then the upper band.
                    std::printf("sub %s S=%d %u %s ch%u:", room, c.sections, c.rate, kindName(c.kind), c.channel + 1);
                    std::printf(" %.2f@%.1f", c.departure.bassBand.deviationDb, c.departure.bassBand.atHz);
                    for (const auto& b : c.departure.lowOctaves)
                        std::printf(" %.2f@%.1f", b.deviationDb, b.atHz);
                    std::printf(" %.2f@%.1f", c.departure.upperBand.deviationDb, c.departure.upperBand.atHz);
                    std::printf("\n");
                    // Shows progress during a long run even when the output goes to a file, and
                    // keeps finished rows if the run is stopped.
                    std::fflush(stdout);
                }
            });
    // The table below reads the results without a lock, so every worker must have ended first.
    for (auto& thread : pool)
        thread.join();

    std::printf("\n| room | S | rate kind | 40 Hz-16 kHz | from 700 Hz | below 40 Hz | |offset| | error dB | "
                "stored/remark/refused | not converted |\n|---|---|---|---|---|---|---|---|---|---|\n");
    // Follows the list as given, not the descending order used for the work. Each count gets one
    // row over everything, then one for each of the 8 pairs of rate and kind.
    for (const int sections : counts)
    {
        Worst all;
        for (const auto& c : conversions)
            if (c.sections == sections)
                all.add(c);
        printWorst(room, "all", sections, all);
        for (const auto& [rate, taps] : deviceTaps)
            for (const auto kind : {FiirConversionKind::mixedPhase, FiirConversionKind::minPhase})
            {
                Worst w;
                for (const auto& c : conversions)
                    if (c.sections == sections && c.rate == rate && c.kind == kind)
                        w.add(c);
                const std::string what = std::to_string(rate) + " " + kindName(kind);
                printWorst(room, what.c_str(), sections, w);
            }
    }
    // The message loop keeps running until no job is busy; only then are the managers and the data
    // proxy dealt with.
    testsupport::runMessageLoopUntil([] { return DspJobManager::getInstance()->getBusyCount() == 0; });
    DspJobManager::getInstance(true);
    TaskManager::getInstance(true);
    ovrin::DataProxy::getInstance(true);
    return 0;
}
