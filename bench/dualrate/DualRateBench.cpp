// The plug-in library's FIR-to-FIIR conversion and dual-rate block against, in the same run, the
// application toolbox's conversion of the same FIR and the bare FFT convolutions a block needs.
// Each benchmark reports kernel_ms, bound_ms and the ratio kernel / bound.

#include "../RatioMeasure.h"
#include "DualRateBlock.h"
#include "DualRateSplit.h"
#include "DualRateTables.h"
#include "Fir2Fiir.h"
#include "SignalKernels.h"
#include "SyntheticRoom.h"
#include "dsp/toolbox/Fir2Fiir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <vector>

namespace
{
using velumo::bench::secondsOf;
const auto measure = velumo::bench::measureAgainstBound;
Eigen_DSP::FloatArray correctionFir(int fs, int seed)
{
    const std::vector<float> fir = ovrintoolbox::refdata::correctionFir(fs, 1000.0f, seed);
    return Eigen::Map<const Eigen_DSP::FloatArray>(fir.data(), static_cast<Eigen::Index>(fir.size()));
}

// One channel at the device's rate: a one-second correction FIR, 1024 taps per 48 kHz, 30 sections.
// Bound: the toolbox's conversion of the same FIR.
void BM_Fir2FiirPerChannel(benchmark::State& state)
{
    const int fs = static_cast<int>(state.range(0));
    const int taps = fs > 48000 ? 2048 : 1024;
    const int sections = 30;
    const Eigen_DSP::FloatArray fir = correctionFir(fs, 0);
    if (fir.size() == 0)
    {
        state.SkipWithError("no correction FIR");
        return;
    }
    measure(
        state, [&] { benchmark::DoNotOptimize(Eigen_DSP::fir2fiir(fir, taps, sections, fs)); },
        [&]
        {
            FIIR_FILTER_tag* filter = nullptr;
            if (ovrintoolbox::fir2fiir(fir.data(), static_cast<int>(fir.size()), sections, taps, fs, &filter,
                                       nullptr, 0) == 0)
                fiirRelease(filter);
        });
}

// A 24-channel OVFIR2 block of 4096 taps at 48 kHz from one-second responses: attenuation, split and
// coding. Bound: the two FFT convolutions per channel the split needs (with _HP and bw_16_1).
void BM_DualRateBlock24(benchmark::State& state)
{
    using namespace ovrin::topology;
    const int fs = 48000, taps = 4096, channels = 24;
    std::vector<Eigen_DSP::FloatArray> responses;
    for (int k = 0; k < channels; ++k)
        responses.push_back(correctionFir(fs, k % 4));
    const Eigen_DSP::FloatArray &hp = highPassTable(), &bw = bandLimitTable();

    measure(
        state,
        [&]
        {
            const float attenuation = commonAttenuation(std::vector<double>(channels, 3.0), std::nullopt);
            std::vector<DualRateTaps> splits;
            std::vector<DFIIR2::SFilterBlock> records(channels);
            splits.reserve(channels);
            for (int k = 0; k < channels; ++k)
            {
                Eigen_DSP::FloatArray h = responses[static_cast<size_t>(k)];
                applyAttenuation(h, attenuation);
                splits.push_back(splitDualRate(h, taps, taps, dualRateCutLimit(taps)));
                fillFilterBlock(records[static_cast<size_t>(k)], splits.back().high, splits.back().low,
                                splits.back().highRateDelay(), k, attenuation);
            }
            juce::MemoryBlock block;
            int clipped = 0;
            benchmark::DoNotOptimize(writeDualRateBlock(records, fs, block, clipped).wasOk());
        },
        [&]
        {
            for (const auto& h : responses)
            {
                benchmark::DoNotOptimize(Eigen_DSP::fftConvolution(h, hp));
                benchmark::DoNotOptimize(Eigen_DSP::fftConvolution(h, bw));
            }
        });
}
} // namespace

BENCHMARK(BM_Fir2FiirPerChannel)
    ->Arg(44100)
    ->Arg(48000)
    ->Arg(96000)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DualRateBlock24)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
