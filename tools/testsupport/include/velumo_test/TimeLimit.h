#pragma once

// Limits for tests that wait on real time. A wait's limit is a safety net against a hang, never what
// is tested, and its figure is set for an unloaded machine with a few cores: a sanitizer build runs
// several times slower, and a program pinned to one or two cores shares them with the other tests of
// the test command. Waits multiply their limits by timeLimitFactor(); a wait whose condition holds
// ends as soon as it does, so a passing test costs nothing extra.

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELUMO_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELUMO_TEST_SANITIZED 1
#endif
#endif

namespace velumo_test
{
/** How much slower than the plain build this program runs: the sanitizer builds, as the walks' limit
    factor has it. */
#ifdef VELUMO_TEST_SANITIZED
inline constexpr double kSanitizerSlowdown = 4.0;
#else
inline constexpr double kSanitizerSlowdown = 1.0;
#endif

/** The limits hold on this many cores; fewer share out the time of the same work. */
inline constexpr int kReferenceCores = 4;

/** The cores this process may run on (its affinity, as `taskset` sets it). */
inline int coresAvailable()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

/** The factor for the limits of this program's waits: the sanitizer slowdown, times the share of
    the reference cores missing here, times VELUMO_TEST_LIMIT_FACTOR when set (a slower machine). */
inline double timeLimitFactor()
{
    static const double factor = []
    {
        const double cores = std::max(1.0, double(kReferenceCores) / double(coresAvailable()));
        double extra = 1.0;
        if (const char* text = std::getenv("VELUMO_TEST_LIMIT_FACTOR"))
            extra = std::max(1.0, std::atof(text));
        return kSanitizerSlowdown * cores * extra;
    }();
    return factor;
}

/** A limit in milliseconds, set for an unloaded machine, as it holds here. */
inline int scaledLimitMs(int milliseconds)
{
    return static_cast<int>(std::min(double(milliseconds) * timeLimitFactor(), double(INT_MAX)));
}

/** A limit, set for an unloaded machine, as it holds here. */
inline std::chrono::milliseconds scaledLimit(std::chrono::milliseconds limit)
{
    return std::chrono::milliseconds(
        scaledLimitMs(static_cast<int>(std::min<long long>(limit.count(), INT_MAX))));
}

/** Polls condition until it holds or limitMs, set for an unloaded machine and scaled here, has
    passed; returns the condition. */
template <typename Condition> bool eventually(Condition condition, int limitMs = 5000)
{
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledLimitMs(limitMs));
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
} // namespace velumo_test
