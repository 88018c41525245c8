#pragma once

// Times a kernel against, in the same run, the work it cannot avoid (its bound), and reports
// kernel_ms, bound_ms and the ratio kernel / bound as counters. The benchmark's own time is the
// kernel's (use UseManualTime).

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

namespace velumo::bench
{
inline double secondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/** Runs kernel and bound once per iteration, after one untimed run of each (plans, tables and
    first-touch memory are made outside the timing). */
inline void measureAgainstBound(benchmark::State& state, const std::function<void()>& kernel,
                                const std::function<void()>& bound)
{
    kernel();
    bound();
    double kernelSeconds = 0.0, boundSeconds = 0.0;
    for (auto _ : state)
    {
        const double k = secondsOf(kernel);
        kernelSeconds += k;
        state.SetIterationTime(k);
        boundSeconds += secondsOf(bound);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["kernel_ms"] = 1e3 * kernelSeconds / n;
    state.counters["bound_ms"] = 1e3 * boundSeconds / n;
    state.counters["ratio"] = kernelSeconds / boundSeconds;
}
} // namespace velumo::bench
