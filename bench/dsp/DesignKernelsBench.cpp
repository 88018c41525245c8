// Filter-design kernels per channel and sample rate at the sizes the design jobs use: the minimum-phase
// design of a 500 ms FIR, the time-correction zero search and its pruning step, and the FIR-to-FIIR
// conversion with its fixed 767 x 767 decomposition and its least-squares fit.

#include "dsp/toolbox/ArrayHelpers.h"
#include "dsp/toolbox/ExcessPhaseRoots.h"
#include "dsp/toolbox/ExcessPhaseZeros.h"
#include "dsp/toolbox/Fftfilt.h"
#include "dsp/toolbox/Fir2Fiir.h"
#include "dsp/toolbox/Fir2FiirSteps.h"
#include "dsp/toolbox/ImpulseSpectrum.h"
#include "dsp/toolbox/MeasurementAnalysis.h"
#include "dsp/toolbox/MinPhaseDesign.h"
#include "dsp/toolbox/ToolboxAlloc.h"
#include "dsp/toolbox/tests/SyntheticRoom.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <vector>

using namespace ovrintoolbox;
using namespace ovrintoolbox::fir2fiir_steps;

namespace
{
/** A listening position's impulse response: a band-limited main arrival, a stronger arrival 8
    samples later (excess phase), and a decaying diffuse tail. */
std::vector<float> roomResponse(int fs, int len, unsigned seed)
{
    std::vector<float> h(len, 0.0f);
    unsigned state = seed;
    const int delay = 100 + static_cast<int>(seed);
    refdata::addExcessPhaseArrivals(h, delay);
    for (int i = delay + 80; i < len; ++i)
    {
        state = state * 1664525u + 1013904223u;
        const float noise = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        h[i] += 0.05f * noise * std::exp(-(i - delay) / (0.05f * fs));
    }
    return h;
}

using refdata::flatTarget;

/** The 500 ms minimum-phase correction FIR of two positions at rate fs. */
std::vector<float> correctionFir(int fs)
{
    auto a = roomResponse(fs, fs / 2, 1), b = roomResponse(fs, fs / 2, 2);
    float* imps[] = {a.data(), b.data()};
    const auto target = flatTarget();
    MinPhaseFilterSet filters{{static_cast<unsigned>(fs), nullptr}};
    std::vector<float> fir;
    if (designMinPhaseFilters(imps, 2, fs / 2, fs, &target, &filters, 500.0f) == OK)
    {
        auto* record = filters.begin()->second;
        fir.assign(record->items, record->items + record->size);
        otb_free(record->items);
        delete record;
    }
    return fir;
}

int defaultTaps(int fs)
{
    return (fs * 1000 / 48000 + 3) / 4 * 4;
}

void rates(benchmark::internal::Benchmark* b)
{
    for (int fs : {44100, 48000, 88200, 96000})
        b->Arg(fs);
    b->Unit(benchmark::kMillisecond);
}

void BM_DesignMinPhaseFilters(benchmark::State& state)
{
    const int fs = static_cast<int>(state.range(0));
    auto a = roomResponse(fs, fs / 2, 1), b = roomResponse(fs, fs / 2, 2);
    float* imps[] = {a.data(), b.data()};
    const auto target = flatTarget();
    for (auto _ : state)
    {
        MinPhaseFilterSet filters{{static_cast<unsigned>(fs), nullptr}};
        if (designMinPhaseFilters(imps, 2, fs / 2, fs, &target, &filters, 500.0f) != OK)
            state.SkipWithError("design failed");
        for (auto& [rate, record] : filters)
            if (record != nullptr)
            {
                otb_free(record->items);
                delete record;
            }
    }
}
BENCHMARK(BM_DesignMinPhaseFilters)->Apply(rates);

/** The zero search alone on the first 200 ms of a response (M = 0.2 fs - 100 samples). */
void BM_ExcessPhaseRoots(benchmark::State& state)
{
    const int fs = static_cast<int>(state.range(0));
    const int count = static_cast<int>(std::ceil(0.2 * fs)) - static_cast<int>(state.range(1));
    const auto h = roomResponse(fs, count, 1);
    std::vector<cplxZeroPolarForm> zeros;
    for (auto _ : state)
        if (excessPhaseRoots(h.data(), count, zeros) != OK)
            state.SkipWithError("search failed");
    state.counters["transform"] = 16.0 * count;
    state.counters["zeros"] = static_cast<double>(zeros.size());
}
BENCHMARK(BM_ExcessPhaseRoots)
    ->ArgsProduct({{44100, 48000, 88200, 96000}, {100}})
    ->Args({48000, 113}) // 16 x 9487: a large prime factor in the transform length
    ->Unit(benchmark::kMillisecond);

/** The whole time-correction design of one channel with two positions of 500 ms responses. */
void BM_ExcessPhaseZeros(benchmark::State& state)
{
    const int fs = static_cast<int>(state.range(0));
    auto a = roomResponse(fs, fs / 2, 1), b = roomResponse(fs, fs / 2, 2);
    float* imps[] = {a.data(), b.data()};
    std::vector<cplxZeroPolarForm> zeros;
    bool reverse = false;
    for (auto _ : state)
        if (excessPhaseZerosForTimeCorrFilter(imps, 2, fs / 2, fs, zeros, reverse, 37.17f, 0.5f, 3.717f,
                                              false, false) != OK)
            state.SkipWithError("design failed");
    state.counters["zeros"] = static_cast<double>(zeros.size());
}
BENCHMARK(BM_ExcessPhaseZeros)->Apply(rates);

/** One pass of the pruning loop: the all-pass synthesis, then per position (two) the correction by
    FFT convolution and the spectrum of the pre-ringing region (N bins, transform 2N - 2 with large
    prime factors such as 95998 at 48 kHz). */
void BM_PruningPass(benchmark::State& state)
{
    const int fs = static_cast<int>(state.range(0));
    const int len = fs / 2;
    const int taps = static_cast<int>(37.17f * fs / 1000.0f + 0.5f);
    const int guard = static_cast<int>(std::ceil(0.0003 * fs));
    const int bins = nextFftSize(2 * len);
    const auto h = roomResponse(fs, len, 1);
    std::vector<cplxZeroPolarForm> zeros;
    for (int i = 0; i < 40; ++i)
        zeros.push_back({0.02 + 0.024 * i, 1.05 + 0.01 * i});
    std::vector<float> allPass(taps), corrected(len + taps), spectrum(bins);
    for (auto _ : state)
    {
        float* block = allPass.data();
        apZeros2Imp(&zeros, &block, taps, fs, true, 3.717f, 0.5f);
        for (int position = 0; position < 2; ++position)
        {
            std::copy(h.begin(), h.end(), corrected.begin());
            float* c = corrected.data();
            fftfilt(&c, len, allPass.data(), taps, &c, len);
            float* s = spectrum.data();
            imp2spectrum(corrected.data() + 100, taps - guard, &s, bins, false, false);
        }
    }
    state.counters["spectrum_transform"] = 2.0 * bins - 2;
}
BENCHMARK(BM_PruningPass)->Apply(rates);

void BM_Fir2Fiir(benchmark::State& state)
{
    const int fs = static_cast<int>(state.range(0));
    const auto fir = correctionFir(fs);
    for (auto _ : state)
    {
        FIIR_FILTER_tag* filter = nullptr;
        float* impulse = nullptr;
        if (fir2fiir(fir.data(), static_cast<int>(fir.size()), 30, defaultTaps(fs), fs, &filter, &impulse,
                     fs) != OK)
            state.SkipWithError("conversion failed");
        fiirRelease(filter);
        otb_free(impulse);
    }
}
BENCHMARK(BM_Fir2Fiir)->Apply(rates);

/** One conversion for a device of range(1) sections at range(0) Hz: the fit at that count alone
    (range(2) 0, fir2fiir) or at that count and fewer with the closest kept (1, fir2fiirClosest). */
void BM_Fir2FiirBySections(benchmark::State& state)
{
    const int fs = static_cast<int>(state.range(0));
    const int sections = static_cast<int>(state.range(1));
    const bool closest = state.range(2) != 0;
    const auto fir = correctionFir(fs);
    int fitted = sections;
    for (auto _ : state)
    {
        FIIR_FILTER_tag* filter = nullptr;
        float* impulse = nullptr;
        Fir2FiirJudgedFit judged;
        const ERR_CODE code = closest
                                  ? fir2fiirClosest(fir.data(), static_cast<int>(fir.size()), sections,
                                                    defaultTaps(fs), fs, 20.0, &filter, &impulse, fs, judged)
                                  : fir2fiir(fir.data(), static_cast<int>(fir.size()), sections,
                                             defaultTaps(fs), fs, &filter, &impulse, fs);
        if (code != OK)
            state.SkipWithError("conversion failed");
        fitted = closest ? judged.fittedSections : sections;
        fiirRelease(filter);
        otb_free(impulse);
    }
    state.counters["fitted_sections"] = fitted;
}
BENCHMARK(BM_Fir2FiirBySections)
    ->ArgsProduct({{48000, 96000}, {16, 30, 64, 128, 384}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_Fir2FiirWarp(benchmark::State& state)
{
    const int fs = static_cast<int>(state.range(0));
    const auto fir = correctionFir(fs);
    const int taps = defaultTaps(fs);
    std::vector<double> warped(warpedLength);
    for (auto _ : state)
        warpImpulseResponse(fir.data() + taps, static_cast<int>(fir.size()) - taps, warpingCoefficient(fs),
                            warped.data());
}
BENCHMARK(BM_Fir2FiirWarp)->Apply(rates);

/** The decomposition, order choice and eigenvalues; range(1) 0 = dgesvd, 1 = dgesdd, 2 = the symmetric
    eigen path (the default). The largest difference of the singular values against dgesvd, relative
    to the largest, is reported. */
void BM_Fir2FiirSubspace(benchmark::State& state)
{
    const int fs = static_cast<int>(state.range(0));
    const auto fir = correctionFir(fs);
    const int taps = defaultTaps(fs);
    std::vector<double> warped(warpedLength);
    warpImpulseResponse(fir.data() + taps, static_cast<int>(fir.size()) - taps, warpingCoefficient(fs),
                        warped.data());
    const SvdDriver driver = state.range(1) == 0   ? SvdDriver::qrIteration
                             : state.range(1) == 1 ? SvdDriver::divideConquer
                                                   : SvdDriver::symmetricEigen;
    SubspaceModel model, other;
    for (auto _ : state)
        findWarpedPoles(warped.data(), 58, model, driver);
    findWarpedPoles(warped.data(), 58, other, SvdDriver::qrIteration);
    double worst = 0;
    for (size_t i = 0; i < model.singularValues.size(); ++i)
        worst = std::max(worst, std::abs(model.singularValues[i] - other.singularValues[i]));
    state.counters["sv_rel_diff"] = worst / model.singularValues[0];
    state.counters["order"] = model.order;
}
BENCHMARK(BM_Fir2FiirSubspace)
    ->ArgsProduct({{44100, 48000, 88200, 96000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

void BM_Fir2FiirLeastSquares(benchmark::State& state)
{
    const int fs = static_cast<int>(state.range(0));
    const auto fir = correctionFir(fs);
    const int taps = defaultTaps(fs);
    const int tail = static_cast<int>(fir.size()) - taps;
    std::vector<double> warped(warpedLength);
    warpImpulseResponse(fir.data() + taps, tail, warpingCoefficient(fs), warped.data());
    SubspaceModel model;
    findWarpedPoles(warped.data(), 58, model);
    const auto poles = unwarpPoles(model.warpedPoles, warpingCoefficient(fs));
    const auto method =
        state.range(1) == 0 ? LeastSquaresMethod::householderQr : LeastSquaresMethod::normalEquations;
    std::vector<std::complex<double>> residues, reference;
    std::complex<double> direct, referenceDirect;
    for (auto _ : state)
        fitResidues(fir.data() + taps, tail, poles, residues, direct, method);
    fitResidues(fir.data() + taps, tail, poles, reference, referenceDirect,
                LeastSquaresMethod::householderQr);
    double worst = std::abs(direct - referenceDirect), largest = std::abs(referenceDirect);
    for (size_t k = 0; k < residues.size(); ++k)
    {
        worst = std::max(worst, std::abs(residues[k] - reference[k]));
        largest = std::max(largest, std::abs(reference[k]));
    }
    state.counters["rows"] = tail;
    state.counters["poles"] = static_cast<double>(poles.size());
    state.counters["rel_diff_to_qr"] = worst / largest;
}
/** range(1): 0 = Householder QR of the design matrix, 1 = refined normal equations (the default). */
BENCHMARK(BM_Fir2FiirLeastSquares)
    ->ArgsProduct({{44100, 48000, 88200, 96000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
