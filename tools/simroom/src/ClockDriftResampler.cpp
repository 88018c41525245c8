/*
 * Reads a signal at the instants of a slightly faster or slower clock. Construction tabulates the
 * interpolation kernel; after that each pushed sample enters a ring, and recorded samples come out
 * as soon as their whole window has arrived. The counts of played and recorded samples are the
 * only timeline, and the forecast of needed input applies the same readiness rule as the push.
 */
#include "ClockDriftResampler.h"

#include "WindowedSinc.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace simroom
{
namespace
{
constexpr double kKaiserBeta = 9.0;
} // namespace

ClockDriftResampler::ClockDriftResampler(double clockRatio) : ratio(clockRatio)
{
    // Written as a negated comparison so that NaN is rejected as well.
    if (!(std::abs(ratio - 1.0) <= 0.01))
        throw std::invalid_argument("clock ratio must lie within 1 +- 0.01");
    // Row p holds the kernel for fraction p / kPhases; tap j weights the sample at offset j - (kLookAhead -
    // 1).
    kernel.resize(static_cast<std::size_t>((kPhases + 1) * kTaps));
    // Runs to kPhases inclusive: the extra row, for fraction 1, is the upper neighbour when
    // interpolating from the last regular row.
    for (int p = 0; p <= kPhases; ++p)
    {
        const double fraction = static_cast<double>(p) / kPhases;
        for (int j = 0; j < kTaps; ++j)
        {
            const double x = (j - (kLookAhead - 1)) - fraction;
            kernel[static_cast<std::size_t>(p * kTaps + j)] =
                static_cast<float>(kaiserWindowedSinc(x, kLookAhead, kKaiserBeta));
        }
    }
}

void ClockDriftResampler::reset() noexcept
{
    ring.fill(0.0f);
    playedCount = 0;
    recordedCount = 0;
}

float ClockDriftResampler::interpolate(std::int64_t whole, double fraction) const noexcept
{
    const double phase = fraction * kPhases;
    const int row = std::min(static_cast<int>(phase), kPhases - 1);
    const float blend = static_cast<float>(phase - row);
    const float* a = kernel.data() + static_cast<std::ptrdiff_t>(row) * kTaps;
    const float* b = a + kTaps;
    // The mask also wraps negative starts: for whole = 0 the window begins at -23, which is slot
    // 105, and runs on into the second copy without a break.
    const float* x = ring.data() + ((whole - (kLookAhead - 1)) & (kRingSize - 1));
    float sum = 0.0f;
    for (int j = 0; j < kTaps; ++j)
        sum += (a[j] + blend * (b[j] - a[j])) * x[j];
    return sum;
}

int ClockDriftResampler::push(float played, float* out) noexcept
{
    const auto slot = static_cast<std::size_t>(playedCount & (kRingSize - 1));
    ring[slot] = played;
    ring[slot + kRingSize] = played;
    ++playedCount;

    int produced = 0;
    while (produced < 2)
    {
        // Computed from the count each time rather than by adding steps, so rounding errors do not
        // build up over a long recording.
        const double instant = static_cast<double>(recordedCount) / ratio;
        const auto whole = static_cast<std::int64_t>(std::floor(instant));
        // The newest sample in the window is whole + 24, so the first output comes with the 25th
        // push. At ratio 1.001 that push yields two, because sample 1 lies at instant 0.999.
        if (whole + kLookAhead > playedCount - 1)
            break;
        out[produced++] = interpolate(whole, instant - static_cast<double>(whole));
        ++recordedCount;
    }
    return produced;
}

std::int64_t ClockDriftResampler::playedSamplesNeededFor(std::int64_t numRecorded) const noexcept
{
    if (numRecorded <= 0)
        return 0;
    const double lastInstant = static_cast<double>(recordedCount + numRecorded - 1) / ratio;
    const auto needed = static_cast<std::int64_t>(std::floor(lastInstant)) + kLookAhead + 1;
    return std::max<std::int64_t>(0, needed - playedCount);
}

} // namespace simroom
