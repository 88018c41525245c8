// Full-rate responses of a filter set as a download asks for them: 24 channels of 4096 taps and 30
// IIR sections carried at 48 and 96 kHz, requested at those two rates and at two the set lacks
// (44.1 and 88.2 kHz, resampled from the next higher rate). The same run times the work no
// implementation can avoid and reports it as "bound_ms" with the ratio responses / bound: per
// channel one second of the sections through the bare filter object (the FIR part of an impulse
// response is its taps) and, for a missing rate, one bare soxr pass. "whole_fiir_ms" is the cost
// of running the impulse through taps and sections together, which the responses avoid.

#include "FilterSetsImpl.h"

#include <fiir/FiirFilter.h>

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{
constexpr int channels = 24;
constexpr int taps = 4096;
constexpr int sections = 30;
constexpr unsigned heldRates[] = {48000, 96000};

std::vector<float> noise(std::size_t count, unsigned seed)
{
    std::vector<float> values(count);
    unsigned state = seed;
    for (std::size_t i = 0; i < count; ++i)
    {
        state = state * 1664525u + 1013904223u;
        const float decay = std::exp(-static_cast<float>(i) / 600.0f);
        values[i] = (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * decay;
    }
    return values;
}

FilterImpl::SFilterCoeffs coefficients(int channel, unsigned rate)
{
    FilterImpl::SFilterCoeffs c;
    c.taps = noise(taps, static_cast<unsigned>(channel) * 7919u + rate);
    for (int s = 0; s < sections; ++s)
    {
        const double radius = std::pow(0.995 - 0.01 * s / sections, 48000.0 / rate);
        const double theta = 2.0 * 3.14159265358979 * (30.0 + 600.0 * s) / rate;
        c.sections.push_back({static_cast<float>(-2.0 * radius * std::cos(theta)),
                              static_cast<float>(radius * radius), 0.001f * static_cast<float>(s % 5),
                              -0.0005f});
    }
    return c;
}

std::unique_ptr<FilterSetsImpl> makeSet()
{
    auto set = std::make_unique<FilterSetsImpl>("Bench");
    for (int c = 0; c < channels; ++c)
    {
        auto filter = std::make_unique<FilterImpl>("ch", c, 0.0f, 0.0f, 0.0f, 0, 0.0f);
        for (const unsigned rate : heldRates)
            filter->coeffs[{rate, false}] = coefficients(c, rate);
        set->filters.push_back(std::move(filter));
    }
    return set;
}

double secondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A unit impulse of one second through the bare filter object, with the taps or without them.
std::vector<float> bareFiir(const FilterImpl::SFilterCoeffs& c, unsigned rate, bool withTaps)
{
    FIIR_FILTER_tag* filter = fiirCreate();
    const float zero = 0.0f;
    if (withTaps)
        fiirSetFIR(filter, c.taps.data(), static_cast<unsigned>(c.taps.size()));
    else
        fiirSetFIR(filter, &zero, 1);
    for (const auto& s : c.sections)
        fiirAddSection(filter, s.a1, s.a2, s.b0, s.b1);
    fiirPrepareSections(filter);
    std::vector<float> response(rate, 0.0f);
    response[0] = 1.0f;
    filter->process(filter, response.data(), response.data(), rate, 0, 1);
    fiirRelease(filter);
    return response;
}

// One soxr pass at the quality the set uses, straight through the library.
std::vector<double> bareSoxr(const std::vector<float>& in, unsigned from, unsigned to)
{
    std::vector<double> input(in.begin(), in.end()), output(to);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ | SOXR_LINEAR_PHASE, 0);
    std::size_t done = 0;
    soxr_oneshot(from, to, 1, input.data(), input.size(), nullptr, output.data(), output.size(), &done, &io,
                 &quality, nullptr);
    return output;
}

void BM_FullRateResponses(benchmark::State& state)
{
    const auto rate = static_cast<unsigned>(state.range(0));
    const bool held = rate == heldRates[0] || rate == heldRates[1];
    const unsigned source = held ? rate : (rate < heldRates[0] ? heldRates[0] : heldRates[1]);
    const auto reference = makeSet();

    double kernelSeconds = 0.0, boundSeconds = 0.0;
    for (auto _ : state)
    {
        auto set = makeSet(); // a fresh cache every time
        const double k = secondsOf(
            [&]
            {
                for (unsigned c = 0; c < channels; ++c)
                    benchmark::DoNotOptimize(set->getFullRateFIR(rate, c).data());
            });
        kernelSeconds += k;
        state.SetIterationTime(k);
        boundSeconds += secondsOf(
            [&]
            {
                for (int c = 0; c < channels; ++c)
                {
                    const auto response =
                        bareFiir(reference->filters[c]->coeffs.at({source, false}), source, false);
                    if (held)
                        benchmark::DoNotOptimize(response.data());
                    else
                        benchmark::DoNotOptimize(bareSoxr(response, source, rate).data());
                }
            });
    }
    const double whole = secondsOf(
        [&]
        {
            for (int c = 0; c < channels; ++c)
                benchmark::DoNotOptimize(
                    bareFiir(reference->filters[c]->coeffs.at({source, false}), source, true).data());
        });
    const double n = static_cast<double>(state.iterations());
    state.counters["whole_fiir_ms"] = 1e3 * whole;
    state.counters["kernel_ms"] = 1e3 * kernelSeconds / n;
    state.counters["bound_ms"] = 1e3 * boundSeconds / n;
    state.counters["ratio"] = kernelSeconds / boundSeconds;
    state.SetLabel(held ? "held rate" : "resampled from " + std::to_string(source));
}
} // namespace

BENCHMARK(BM_FullRateResponses)
    ->Arg(48000)
    ->Arg(96000)
    ->Arg(44100)
    ->Arg(88200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

BENCHMARK_MAIN();
