// The filter-set document writer. The gain and delay estimate is timed against the one 65536-point
// transform it cannot avoid ("bound_ms", ratio kernel / bound) and against the literal form with a
// transform per trial (2 x 21 + 1 transforms, "literal_ms").

#include "dsp/toolbox/FftPlans.h"
#include "model/FilterSetXml.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <complex>
#include <functional>
#include <vector>

namespace
{
// Times the gain and delay estimate of a filter beside two references, and separately the writing
// of a whole filter document. correctionFir supplies repeatable taps to both benchmarks. Within an
// iteration the estimate, the single transform and the literal form run one after the other, so
// that all three meet similar conditions, but just the estimate's time is given to the library.
// literalEstimate serves for its duration; its result is not compared with the estimate's.
constexpr int length = 65536;

// Needs peak + 2 < count, as two taps are raised at the end.
std::vector<float> correctionFir(size_t count, size_t peak)
{
    std::vector<float> taps(count);
    // A fixed start value and unsigned wrap-around give the same taps on each run.
    unsigned state = 12345u;
    for (size_t i = 0; i < count; ++i)
    {
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly; divided by 2^24 and shifted they lie from -0.5 to
        // just below 0.5.
        const float noise = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        // Subtracts the smaller from the larger, as size_t would wrap below zero: tap 298 with the
        // peak at 300 gives 2.
        const float distance = static_cast<float>(i > peak ? i - peak : peak - i);
        taps[i] = 0.02f * noise * std::exp(-distance / 60.0f);
    }
    // The noise stays within 0.01, so this tap remains the largest and the 0.3 two taps later
    // can't be taken for the peak.
    taps[peak] += 0.9f;
    taps[peak + 2] += 0.3f;
    return taps;
}

double secondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/** The estimate as written out step by step: one transform per trial. */
float literalEstimate(const std::vector<float>& taps)
{
    const ovrintoolbox::RealFft fft(length);
    ovrintoolbox::RealBuffer time(length);
    ovrintoolbox::ComplexBuffer spectrum(length / 2 + 1);
    std::fill(time.get(), time.get() + length, 0.0f);
    // The rest of the buffer stays zero. The taps must not outnumber length; the benchmark's
    // larger argument fills it exactly.
    std::copy(taps.begin(), taps.end(), time.get());
    // Transforms the buffer as it stands and adds the magnitudes of bins first to last, both
    // included.
    const auto sum = [&](int first, int last)
    {
        fft.forward(time.get(), spectrum.get());
        double s = 0.0;
        for (int k = first; k <= last; ++k)
            s += std::abs(spectrum[static_cast<size_t>(k)]);
        return s;
    };
    // The range holds 17203 - 15565 + 1 = 1639 bins, so a is their mean magnitude.
    const float a = static_cast<float>(sum(15565, 17203) / 1639.0);
    int peak = 0;
    for (int i = 1; i < static_cast<int>(taps.size()); ++i)
        if (std::abs(taps[i]) > std::abs(taps[peak]))
            peak = i;
    double best = 0.0;
    float gain = 0.0f;
    // Up to 21 positions, cut off at the ends: a peak at 300 tries 290 to 310, a peak at 4 tries 0
    // to 14.
    for (int i = std::max(peak - 10, 0); i <= std::min(peak + 10, length / 2); ++i)
    {
        // The tap goes to x + a, then x - a, then back to x, so the next position starts from the
        // unchanged filter apart from rounding. An impulse of height a has magnitude a in every
        // bin, and the sum grows most where it lines up with the filter.
        time[static_cast<size_t>(i)] += a;
        const double plus = sum(13004, 20643);
        time[static_cast<size_t>(i)] -= 2 * a;
        const double minus = sum(13004, 20643);
        time[static_cast<size_t>(i)] += a;
        // On a tie between the signs that beats the best so far, the negative one wins.
        if (plus > best && plus > minus)
            best = plus, gain = a;
        else if (minus > best)
            best = minus, gain = -a;
    }
    return gain;
}

void BM_GainDelayEstimate(benchmark::State& state)
{
    const auto taps = correctionFir(static_cast<size_t>(state.range(0)), 300);
    const ovrintoolbox::RealFft fft(length);
    ovrintoolbox::RealBuffer time(length);
    ovrintoolbox::ComplexBuffer spectrum(length / 2 + 1);
    std::fill(time.get(), time.get() + length, 0.0f);
    const auto kernel = [&]
    {
        benchmark::DoNotOptimize(
            ovrin::estimateFilterGainDelay(taps.data(), static_cast<uint32_t>(taps.size())));
    };
    const auto bound = [&]
    {
        fft.forward(time.get(), spectrum.get());
    };
    const auto literal = [&]
    {
        benchmark::DoNotOptimize(literalEstimate(taps));
    };
    // One untimed run of each keeps first-use costs out of the sums.
    kernel();
    bound();
    double kernelSeconds = 0.0, boundSeconds = 0.0, literalSeconds = 0.0;
    for (auto _ : state)
    {
        const double k = secondsOf(kernel);
        kernelSeconds += k;
        state.SetIterationTime(k);
        boundSeconds += secondsOf(bound);
        literalSeconds += secondsOf(literal);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["kernel_ms"] = 1e3 * kernelSeconds / n;
    state.counters["bound_ms"] = 1e3 * boundSeconds / n;
    state.counters["literal_ms"] = 1e3 * literalSeconds / n;
    state.counters["ratio"] = kernelSeconds / boundSeconds;
}

/** A whole document: 8 channels, filters at 48000 and 96000 Hz exported at 48000, 96000 and 192000. */
void BM_CreateFilterXml(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    ovrin::OvrinDocument::Ptr document(new ovrin::OvrinDocument());
    document->channels = 8;
    document->srPlay = 48000;
    // No filters are stored for 192000 below, so the writer also meets a rate without its own.
    document->filterSampleRates = std::vector<uint32_t>{48000, 96000, 192000};
    const auto taps = correctionFir(2000, 300);
    for (uint32_t c = 0; c < 8; ++c)
    {
        document->setChannelMapping(c, c, "Ch");
        // 8 channels, 2 rates and 2 phase types make 32 filters of 2000 taps and 30 sections.
        for (const uint32_t rate : {48000u, 96000u})
            for (const bool minPhase : {false, true})
            {
                auto* fiir = fiirCreate();
                fiirSetFIR(fiir, taps.data(), static_cast<unsigned>(taps.size()));
                for (int s = 0; s < 30; ++s)
                    fiirAddSection(fiir, 0.1f, 0.2f, 0.3f, 0.4f);
                auto& filters = document->getChannelFilters(c);
                minPhase ? filters.setMinPhaseFIIR(rate, fiir) : filters.setMixedPhaseFIIR(rate, fiir);
            }
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(ovrin::createFilterXml(*document, "FIIR", -1)->toString());
}
} // namespace

// UseManualTime makes the library report the time set in the loop; otherwise the two references
// would count as well.
BENCHMARK(BM_GainDelayEstimate)->Arg(2000)->Arg(65536)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateFilterXml)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
