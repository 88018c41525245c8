/*
 * Splits a full-rate response into the taps of two branches: a stretch of its high part at the
 * full rate, and every 16th sample of its band-limited part. dualRateCutLimit gives a limit that
 * fits splitDualRate's maxStart, and the split keeps both the free and the limited start so that
 * capLoss can weigh one against the other. The attenuation functions work apart from the split, on
 * gains and on a response in place.
 */
#include "DualRateSplit.h"

#include "DualRateTables.h"
#include "SignalKernels.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ovrin::topology
{

namespace
{
template <size_t N> Eigen_DSP::FloatArray signalOf(const std::array<float, N>& table)
{
    return Eigen::Map<const Eigen_DSP::FloatArray>(table.data(), static_cast<Eigen::Index>(N));
}
} // namespace

const Eigen_DSP::FloatArray& lowPassTable()
{
    static const Eigen_DSP::FloatArray table = signalOf(_LP);
    return table;
}

const Eigen_DSP::FloatArray& highPassTable()
{
    static const Eigen_DSP::FloatArray table = signalOf(_HP);
    return table;
}

const Eigen_DSP::FloatArray& bandLimitTable()
{
    static const Eigen_DSP::FloatArray table = signalOf(bw_16_1);
    return table;
}

int DualRateTaps::highRateDelay() const
{
    return start + lowRateLag;
}

double DualRateTaps::capLoss() const
{
    if (start == freeStart)
        return 0.0;
    const Eigen::Index length = alignedHigh.size();
    const auto energyFrom = [&](int first)
    {
        // A start past the end gives an empty stretch with energy 0, and one near the end counts
        // just the samples that exist, so segment stays in range.
        const Eigen::Index from = std::clamp<Eigen::Index>(first, 0, length);
        const Eigen::Index count = std::min<Eigen::Index>(high.size(), length - from);
        return alignedHigh.segment(from, count).cast<double>().square().sum();
    };
    const double total = alignedHigh.cast<double>().square().sum();
    if (!(total > 0.0))
        return 0.0;
    return std::max(0.0, (energyFrom(freeStart) - energyFrom(start)) / total);
}

int dualRateCutLimit(int highTaps)
{
    // Holds start + lowRateLag to three quarters of the taps, in integer division: 1024 taps give
    // 768 - 298 = 470.
    return 3 * highTaps / 4 - lowRateLag;
}

DualRateTaps splitDualRate(const Eigen_DSP::FloatArray& response, int highTaps, int lowTaps, int maxStart)
{
    if (highTaps < 0 || lowTaps < 0)
        throw std::invalid_argument("dual-rate split: negative tap count");
    const Eigen::Index length = response.size();
    DualRateTaps result;

    const Eigen_DSP::FloatArray high = Eigen_DSP::fftConvolution(response, highPassTable());
    // Skipping _HP's delay lines sample 0 up with the response; an empty response has nothing to
    // cut.
    result.alignedHigh =
        length > 0 ? Eigen_DSP::FloatArray(high.segment(lowRateLag, length)) : Eigen_DSP::FloatArray();
    result.high = Eigen_DSP::fir2firfir(result.alignedHigh, highTaps, &result.freeStart, 0);
    result.start = result.freeStart;
    // The second search replaces the taps and start but leaves freeStart, which capLoss needs for
    // its comparison.
    if (maxStart > 0 && result.freeStart > maxStart)
        result.high = Eigen_DSP::fir2firfir(result.alignedHigh, highTaps, &result.start, maxStart);

    const Eigen_DSP::FloatArray banded = Eigen_DSP::fftConvolution(response, bandLimitTable());
    result.low = Eigen_DSP::FloatArray::Zero(lowTaps);
    for (Eigen::Index k = 0; k < result.low.size(); ++k)
    {
        const Eigen::Index n = dualRateSubSampling * k;
        if (n >= length)
            break; // past the response: zero
        // Reading 160 samples later undoes bw_16_1's delay: low tap 3 is 16 times banded[48 +
        // 160].
        result.low[k] = static_cast<float>(dualRateSubSampling) * banded[n + bandLimitDelay];
    }
    return result;
}

float commonAttenuation(const std::vector<double>& maxGainsDb, std::optional<double> maxFilterAttenuation)
{
    float largest = 0.0f;
    for (const double gain : maxGainsDb)
        largest = std::max(largest, static_cast<float>(gain));
    if (maxFilterAttenuation)
        return static_cast<float>(std::min(static_cast<double>(largest), *maxFilterAttenuation));
    return largest;
}

void applyAttenuation(Eigen_DSP::FloatArray& response, float attenuation)
{
    if (attenuation > 0.0f)
        response *= std::pow(10.0f, -attenuation / 20.0f);
}

} // namespace ovrin::topology
