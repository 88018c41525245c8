#include "DualRateSplit.h"

#include "DualRateKernels.h"
#include "DualRateTables.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ovrin::topology
{

int DualRateTaps::highRateDelay() const
{
    return start + lowRateLag;
}

int dualRateCutLimit(int highTaps)
{
    return 3 * highTaps / 4 - lowRateLag;
}

DualRateTaps splitDualRate(const Eigen::ArrayXf& response, int highTaps, int lowTaps, int maxStart)
{
    if (highTaps < 0 || lowTaps < 0)
        throw std::invalid_argument("dual-rate split: negative tap count");
    const Eigen::Index length = response.size();
    DualRateTaps result;

    const Eigen::ArrayXf high =
        dualrate::convolve(response, Eigen::Map<const Eigen::ArrayXf>(_HP.data(), _HP.size()));
    result.alignedHigh = length > 0 ? Eigen::ArrayXf(high.segment(lowRateLag, length)) : Eigen::ArrayXf();
    result.high = dualrate::energeticStretch(result.alignedHigh, highTaps, &result.start, maxStart);

    const Eigen::ArrayXf banded =
        dualrate::convolve(response, Eigen::Map<const Eigen::ArrayXf>(bw_16_1.data(), bw_16_1.size()));
    result.low = Eigen::ArrayXf::Zero(lowTaps);
    for (Eigen::Index k = 0; k < result.low.size(); ++k)
    {
        const Eigen::Index n = dualRateSubSampling * k;
        if (n >= length)
            break; // past the response: zero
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

void applyAttenuation(Eigen::ArrayXf& response, float attenuation)
{
    if (attenuation > 0.0f)
        response *= std::pow(10.0f, -attenuation / 20.0f);
}

} // namespace ovrin::topology
