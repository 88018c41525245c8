// Save Filter of a project with 16 channels and 4 filter rates (44.1, 48, 88.2 and 96 kHz; two design
// rates), each with a 1000-tap FIR and 30 sections in both FIIR variants. The save is timed against
// what it cannot avoid, building the filter-set document ("bound_ms"); "ratio" is save / bound, so
// the encryption, compression and the file replacement show as the part above 1.

#include "../RatioMeasure.h"
#include "dsp/toolbox/ToolboxAlloc.h"
#include "model/FilterSetXml.h"
#include "utils/config/AppConfiguration.h"
#include "view/components/designactions/FilterFileActions.h"

#include <benchmark/benchmark.h>
#include <fiir/FiirFilter.h>

#include <cmath>
#include <vector>

namespace
{
constexpr uint32_t channelCount = 16;
constexpr int firTaps = 1000;
constexpr int sections = 30;

// Builds a decaying cosine whose frequency depends on the seed, with a multiplier from 1 to 7:
// seeds 0 and 7 give the same taps, neighbouring seeds differ. The sections are prepared after the
// last one is added. The caller receives the filter and must pass it on or release it.
FIIR_FILTER_tag* makeFiir(uint32_t seed)
{
    std::vector<float> taps(firTaps);
    for (int i = 0; i < firTaps; ++i)
        taps[static_cast<size_t>(i)] = std::exp(-static_cast<float>(i) / 80.0f) *
                                       std::cos(0.05f * static_cast<float>(i * (seed % 7 + 1)));
    auto* filter = fiirCreate();
    fiirSetFIR(filter, taps.data(), firTaps);
    // The first argument runs from -0.5 to -0.21, so no two sections of a filter are alike.
    for (int s = 0; s < sections; ++s)
        fiirAddSection(filter, -0.5f + 0.01f * static_cast<float>(s), 0.25f, 1.0f, 0.1f);
    fiirPrepareSections(filter);
    return filter;
}

ovrin::OvrinDocument::Ptr makeProject()
{
    ovrin::OvrinDocument::Ptr document(new ovrin::OvrinDocument());
    document->title = "Bench";
    document->srPlay = 48000u;
    document->channels = channelCount;
    document->filterSampleRates = std::vector<uint32_t>{44100, 48000, 88200, 96000};
    for (uint32_t ch = 0; ch < channelCount; ++ch)
    {
        auto* data = new ovrin::ChannelData();
        data->gainCorrection_dB = -1.0f;
        data->delayCorrection_ms = 0.5f;
        document->setChannelData(data, ch);
        document->setChannelMapping(ch, ch, "Channel " + juce::String(ch + 1));
        auto& filters = document->getChannelFilters(ch);
        filters.valid = true;
        // Filters are stored for these two rates only, although the project lists four.
        for (const uint32_t rate : {44100u, 48000u})
        {
            filters.setMixedPhaseFIIR(rate, makeFiir(ch));
            // The offset of 3 gives the minimum-phase filter other taps than the mixed-phase one
            // in every channel.
            filters.setMinPhaseFIIR(rate, makeFiir(ch + 3));
        }
    }
    return document;
}

void SaveFilter16Channels4Rates(benchmark::State& state)
{
    const juce::File source(VELUMO_SOURCE_DIR);
    AppConfiguration::useFile(source.getChildFile(
        "calibration-tool/src/view/components/designactions/tests/data/design-actions-test.conf"));
    // TemporaryFile only picks an unused name, so the directory has to be created.
    const juce::TemporaryFile folder;
    folder.getFile().createDirectory();
    auto document = makeProject();
    bool saved = true;
    velumo::bench::measureAgainstBound(
        state,
        [&]
        {
            // The save stands before the && so that it still runs after an earlier failure, and
            // one failure keeps saved false to the end. The untimed first run leaves the file
            // behind, so each timed save replaces an existing one.
            saved = designactions::saveFilterAs(*document, folder.getFile().getChildFile("Bench.filter"),
                                                folder.getFile())
                        .wasOk() &&
                    saved;
        },
        [&] { benchmark::DoNotOptimize(ovrin::createFilterXml(*document, "FIIR", -1)); });
    state.counters["file_kB"] =
        static_cast<double>(folder.getFile().getChildFile("Bench.filter").getSize()) / 1024.0;
    if (!saved)
        state.SkipWithError("the save failed");
    // The folder still holds the saved file, so it is deleted with its contents.
    folder.getFile().deleteRecursively();
    AppConfiguration::useFile(juce::File());
}
// Manual time is required because measureAgainstBound sets each iteration's time itself; the two
// seconds therefore count saving only, not the bound.
BENCHMARK(SaveFilter16Channels4Rates)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
} // namespace

BENCHMARK_MAIN();
