// Toolbox kernels at the workload sizes of a measurement. Every benchmark also times, in the same
// run, the work the kernel cannot avoid (the plain FFTW transforms where it has any) and reports
// it as "bound_ms" with the ratio kernel / bound.

#include "../RatioMeasure.h"
#include "dsp/toolbox/FftPlans.h"
#include "dsp/toolbox/Fftfilt.h"
#include "dsp/toolbox/ImpulseSpectrum.h"
#include "dsp/toolbox/LogSweep.h"
#include "dsp/toolbox/Resampler.h"
#include "dsp/toolbox/SpectrumShaping.h"
#include "dsp/toolbox/ToolboxAlloc.h"

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <vector>

using namespace ovrintoolbox;

namespace
{
using velumo::bench::secondsOf;
const auto measure = velumo::bench::measureAgainstBound;
std::vector<float> noise(size_t count, unsigned seed)
{
    std::vector<float> values(count);
    unsigned state = seed;
    for (float& v : values)
    {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    }
    return values;
}

// count transforms of length n through the same cached plans (forward and inverse alternating).
std::function<void()> plainTransforms(int n, long long forwards, long long inverses)
{
    auto time = std::make_shared<RealBuffer>(static_cast<size_t>(n));
    auto spectrum = std::make_shared<ComplexBuffer>(static_cast<size_t>(n / 2 + 1));
    std::fill(time->get(), time->get() + n, 0.5f);
    return [=]
    {
        const RealFft fft(n);
        for (long long i = 0; i < forwards; ++i)
            fft.forward(time->get(), spectrum->get());
        for (long long i = 0; i < inverses; ++i)
            fft.inverse(spectrum->get(), time->get());
        benchmark::DoNotOptimize(time->get()[0]);
    };
}

void BM_Fftfilt(benchmark::State& state)
{
    const int nx = 2500000, nb = 8880;
    const auto x = noise(static_cast<size_t>(nx), 1);
    const auto b = noise(static_cast<size_t>(nb), 2);
    std::vector<float> y(static_cast<size_t>(nx));
    const FftfiltPlan plan = chooseFftfiltLength(nx, nb);
    state.counters["fft_length"] = plan.fftLength;
    measure(
        state,
        [&]
        {
            float* out = y.data();
            fftfiltInto(x.data(), nx, b.data(), nb, &out, nx);
        },
        plainTransforms(plan.fftLength, plan.blocks + 1, plan.blocks));
}

void BM_Xcorr(benchmark::State& state)
{
    const int nx = 240000, ny = 300672, lags = 52800; // nextFftSize(nx + ny) = 540672
    const auto x = noise(static_cast<size_t>(nx), 3);
    const auto y = noise(static_cast<size_t>(ny), 4);
    std::vector<float> out(static_cast<size_t>(lags));
    measure(
        state,
        [&]
        {
            float* o = out.data();
            xcorr(x.data(), nx, y.data(), ny, &o, lags);
        },
        plainTransforms(540672, 2, 1));
}

void BM_Magn2MinPhase(benchmark::State& state)
{
    const int fs = static_cast<int>(state.range(0));
    const int bins = fs + 1; // transform length 2 fs
    std::vector<float> magn(static_cast<size_t>(bins));
    for (int k = 0; k < bins; ++k)
        magn[static_cast<size_t>(k)] = 1.0f + 0.5f * std::sin(0.001f * static_cast<float>(k));
    const int outLen = fs;
    std::vector<float> out(static_cast<size_t>(outLen));
    measure(
        state,
        [&]
        {
            float* o = out.data();
            magn2minphase(magn.data(), bins, &o, &outLen);
        },
        plainTransforms(2 * fs, 1, 2));
}

// No transform here: the bound is the direct summation the running sums replace, so "ratio"
// is the speed-up (below 1 is faster).
void BM_OctMagnSmooth(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0)) + 1;
    auto magn = noise(static_cast<size_t>(n), 5);
    for (float& v : magn)
        v += 1.0f;
    std::vector<float> out(static_cast<size_t>(n));
    measure(
        state,
        [&]
        {
            float* o = out.data();
            octMagnSmooth(magn.data(), n, &o, 0.125f);
        },
        [&]
        {
            float* o = out.data();
            octMagnSmoothDirect(magn.data(), n, &o, 0.125f);
        });
}

// Bound: the multiply-adds of a plain FIR of the converter's tap count per output sample.
std::function<void()> plainInnerProducts(long long outputs, int taps)
{
    auto table = std::make_shared<std::vector<float>>(noise(static_cast<size_t>(taps), 9));
    auto signal = std::make_shared<std::vector<float>>(noise(static_cast<size_t>(outputs + taps), 10));
    return [=]
    {
        float total = 0.0f;
        for (long long i = 0; i < outputs; ++i)
        {
            float sum = 0.0f;
            for (int j = 0; j < taps; ++j)
                sum += (*table)[static_cast<size_t>(j)] * (*signal)[static_cast<size_t>(i + j)];
            total += sum;
        }
        benchmark::DoNotOptimize(total);
    };
}

void BM_Resampl(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const double factor = static_cast<double>(state.range(1)) / 1e6;
    const auto input = noise(static_cast<size_t>(count), 6);
    const int outCount = static_cast<int>(std::ceil(count * factor));
    std::vector<float> out(static_cast<size_t>(outCount));
    const int taps = static_cast<int>(2 * 35 / std::min(1.0, factor));
    measure(
        state,
        [&]
        {
            float* in = const_cast<float*>(input.data());
            int n = count;
            float* o = out.data();
            resampl(&in, &n, &o, outCount, factor);
        },
        plainInnerProducts(outCount, taps));
}

// The clock-drift correction of a whole recording against libsoxr's very-high-quality one-shot
// conversion of the same input on one thread: ratio below 1 means resampl is the faster.
void BM_ResamplAgainstSoxr(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const double factor = static_cast<double>(state.range(1)) / 1e6;
    const auto input = noise(static_cast<size_t>(count), 7);
    const int outCount = static_cast<int>(std::ceil(count * factor));
    std::vector<float> out(static_cast<size_t>(outCount)), soxrOut(static_cast<size_t>(outCount));
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    measure(
        state,
        [&]
        {
            float* in = const_cast<float*>(input.data());
            int n = count;
            float* o = out.data();
            resampl(&in, &n, &o, outCount, factor);
        },
        [&]
        {
            size_t done = 0;
            soxr_oneshot(1.0, factor, 1, input.data(), static_cast<size_t>(count), nullptr, soxrOut.data(),
                         static_cast<size_t>(outCount), &done, &io, &quality, &runtime);
            benchmark::DoNotOptimize(done);
        });
}

// Bound: one sine per sample (the sweep needs a sine and an exponential per sample).
void BM_LogSweep(benchmark::State& state)
{
    const int fs = 96000, samples = 5 * fs;
    std::vector<double> phases(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i)
        phases[static_cast<size_t>(i)] = 0.001 * i;
    std::vector<float> sines(static_cast<size_t>(samples));
    measure(
        state,
        [&]
        {
            Vector<float> sweep;
            generateLogSweep(&sweep, samples, fs / 2, fs, 10.0, 48000.0, 300.0);
            otb_free(sweep.items);
        },
        [&]
        {
            for (int i = 0; i < samples; ++i)
                sines[static_cast<size_t>(i)] = static_cast<float>(std::sin(phases[static_cast<size_t>(i)]));
            benchmark::DoNotOptimize(sines.data());
        });
}
} // namespace

BENCHMARK(BM_ResamplAgainstSoxr)
    ->Args({2500000, 999980})
    ->Args({2500000, 1000020})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fftfilt)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Xcorr)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Magn2MinPhase)->Arg(48000)->Arg(96000)->UseManualTime()->Unit(benchmark::kMillisecond);
// The direct form takes about a second per run at 96 kHz: a fixed number of runs keeps this short.
BENCHMARK(BM_OctMagnSmooth)
    ->Arg(48000)
    ->Arg(96000)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resampl)
    ->Args({48000, 918750})   // 1 s, 48 kHz to 44.1 kHz
    ->Args({44100, 1088435})  // 1 s, 44.1 kHz to 48 kHz
    ->Args({2500000, 999980}) // a whole recording, clock drift of 20 ppm
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogSweep)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
