// Toolbox kernels on several threads at once: they share FFTW's planners and the bounded plan
// cache, whose lengths here outnumber its capacity so that plans are dropped while others are in use.
#include "dsp/toolbox/ExcessPhaseRoots.h"
#include "dsp/toolbox/FftPlans.h"
#include "dsp/toolbox/Fftfilt.h"
#include "dsp/toolbox/ImpulseSpectrum.h"
#include "dsp/toolbox/ToolboxAlloc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <random>
#include <thread>
#include <vector>

using namespace ovrintoolbox;

namespace
{
std::vector<float> noise(int count, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> values(static_cast<size_t>(count));
    for (float& v : values)
        v = normal(rng);
    return values;
}

/** A decaying response whose z-transform has zeros outside the unit circle. */
std::vector<float> mixedPhaseResponse(int count, unsigned seed)
{
    std::vector<float> h = noise(count, seed);
    for (int k = 0; k < count; ++k)
        h[static_cast<size_t>(k)] *= std::exp(-0.15f * static_cast<float>(k));
    return h;
}

std::vector<float> takeBlock(float* block, int count)
{
    std::vector<float> values(block, block + count);
    otb_free(block);
    return values;
}

/** One kernel call: its result as plain values, or empty on an error code. */
using Job = std::function<std::vector<float>()>;

std::vector<Job> kernelJobs()
{
    std::vector<Job> jobs;
    for (int i = 0; i < 24; ++i)
    {
        // Spectra: transform length 2 nBins - 2, a new one for every job.
        jobs.push_back(
            [i]
            {
                const int nBins = 65 + 23 * i, impLen = 60 + 11 * i;
                const std::vector<float> imp = noise(impLen, 100u + static_cast<unsigned>(i));
                float* out = nullptr;
                if (imp2spectrum(imp.data(), impLen, &out, nBins, true, false) != OK)
                    return std::vector<float>{};
                return takeBlock(out, nBins);
            });
        // Overlap-add filtering with the lengths its cost table picks.
        jobs.push_back(
            [i]
            {
                const int nx = 2000 + 157 * i, nb = 16 + 41 * i;
                const std::vector<float> x = noise(nx, 200u + static_cast<unsigned>(i));
                const std::vector<float> b = noise(nb, 300u + static_cast<unsigned>(i));
                float* out = nullptr;
                if (fftfiltInto(x.data(), nx, b.data(), nb, &out, nx) != OK)
                    return std::vector<float>{};
                return takeBlock(out, nx);
            });
        // The excess-phase search plans double-precision transforms of 16 count values.
        if (i % 3 == 0)
            jobs.push_back(
                [i]
                {
                    const std::vector<float> h = mixedPhaseResponse(10 + i, 400u + static_cast<unsigned>(i));
                    std::vector<cplxZeroPolarForm> zeros;
                    if (excessPhaseRoots(h.data(), static_cast<int>(h.size()), zeros) != OK)
                        return std::vector<float>{};
                    std::vector<float> values;
                    for (const cplxZeroPolarForm& z : zeros)
                    {
                        values.push_back(static_cast<float>(z.normAngle));
                        values.push_back(static_cast<float>(z.radius));
                    }
                    values.push_back(static_cast<float>(zeros.size()));
                    return values;
                });
    }
    return jobs;
}

void expectSame(const std::vector<float>& expected, const std::vector<float>& actual, size_t job)
{
    ASSERT_EQ(actual.size(), expected.size()) << "job " << job;
    float scale = 0.0f;
    for (float v : expected)
        scale = std::max(scale, std::abs(v));
    for (size_t k = 0; k < expected.size(); ++k)
        ASSERT_NEAR(actual[k], expected[k], 1e-5f * std::max(scale, 1.0f)) << "job " << job << " value " << k;
}
} // namespace

TEST(FftPlanConcurrency, KernelsOnFourThreadsMatchTheirSerialResults)
{
    const std::vector<Job> jobs = kernelJobs();
    std::vector<std::vector<float>> expected;
    for (const Job& job : jobs)
    {
        expected.push_back(job());
        ASSERT_FALSE(expected.back().empty());
    }

    constexpr int threadCount = 4, rounds = 2;
    std::vector<std::vector<std::vector<float>>> results(threadCount);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back(
            [&, t]
            {
                ready.fetch_add(1);
                while (ready.load() < threadCount)
                    std::this_thread::yield();
                // Each thread walks the jobs from its own starting point, so different lengths meet.
                auto& mine = results[static_cast<size_t>(t)];
                mine.resize(jobs.size());
                for (int r = 0; r < rounds; ++r)
                    for (size_t k = 0; k < jobs.size(); ++k)
                    {
                        const size_t j =
                            (k + static_cast<size_t>(t) * jobs.size() / threadCount) % jobs.size();
                        mine[j] = jobs[j]();
                    }
            });
    for (std::thread& thread : threads)
        thread.join();

    for (const auto& mine : results)
        for (size_t j = 0; j < jobs.size(); ++j)
            expectSame(expected[j], mine[j], j);
    EXPECT_LE(cachedFftPlanCount<float>(), fftPlanCacheCapacity);
    EXPECT_LE(cachedFftPlanCount<double>(), fftPlanCacheCapacity);
}

TEST(FftPlanConcurrency, PlansOutliveTheirEvictionWhileInUse)
{
    // Plans of an odd length, then more new lengths than the cache holds: the first object's plans
    // are dropped from the cache but must still work.
    const int n = 1001;
    const RealFft held(n);
    ASSERT_TRUE(held.valid());
    for (int k = 0; k < static_cast<int>(fftPlanCacheCapacity) + 8; ++k)
        ASSERT_TRUE(RealFft(2003 + 2 * k).valid());
    EXPECT_EQ(cachedFftPlanCount<float>(), fftPlanCacheCapacity);

    RealBuffer time(n);
    ComplexBuffer spectrum(n / 2 + 1);
    std::fill(time.get(), time.get() + n, 0.0f);
    time[1] = 1.0f;
    held.forward(time.get(), spectrum.get());
    for (int b = 0; b <= n / 2; ++b)
    {
        const double angle = -2.0 * M_PI * b / n;
        ASSERT_NEAR(spectrum[b].real(), std::cos(angle), 1e-5) << b;
        ASSERT_NEAR(spectrum[b].imag(), std::sin(angle), 1e-5) << b;
    }
    held.inverse(spectrum.get(), time.get());
    for (int k = 0; k < n; ++k)
        ASSERT_NEAR(time[k], k == 1 ? static_cast<float>(n) : 0.0f, 1e-3f) << k;
}
