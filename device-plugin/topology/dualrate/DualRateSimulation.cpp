#include "DualRateSimulation.h"

#include "DualRateKernels.h"
#include "DualRateTables.h"

#include <algorithm>

namespace ovrin::topology
{

namespace
{
Eigen::ArrayXf head(const Eigen::ArrayXf* taps, uint32_t count)
{
    if (taps == nullptr || count == 0)
        return Eigen::ArrayXf::Zero(1);
    return taps->head(std::min<Eigen::Index>(count, taps->size()));
}
} // namespace

template <typename Record>
Eigen::ArrayXf filterThroughMIMOStruct(const Eigen::ArrayXf& x, const Record& record)
{
    using dualrate::convolve;
    if (x.size() == 0)
        return {};
    const Eigen::Map<const Eigen::ArrayXf> lowPass(_LP.data(), _LP.size());

    const Eigen::ArrayXf high = convolve(x, head(record.highTaps, record.highTapCount));
    const Eigen::Index delay = std::max<Eigen::Index>(record.highRateDelay, 0);
    Eigen::ArrayXf delayed = Eigen::ArrayXf::Zero(delay + high.size());
    delayed.tail(high.size()) = high;

    const Eigen::ArrayXf smoothed = convolve(x, lowPass);
    const Eigen::Index decimatedLength = smoothed.size() / dualRateSubSampling;
    Eigen::ArrayXf decimated(decimatedLength);
    for (Eigen::Index i = 0; i < decimatedLength; ++i)
        decimated[i] = smoothed[dualRateSubSampling * i];
    const Eigen::ArrayXf lowRate = convolve(decimated, head(record.lowTaps, record.lowTapCount));
    Eigen::ArrayXf expanded = Eigen::ArrayXf::Zero(dualRateSubSampling * lowRate.size());
    for (Eigen::Index i = 0; i < lowRate.size(); ++i)
        expanded[dualRateSubSampling * i] = lowRate[i];
    const Eigen::ArrayXf low = convolve(expanded, lowPass) * static_cast<float>(dualRateSubSampling);

    const Eigen::Index n = std::min(delayed.size(), low.size());
    return delayed.head(n) + low.head(n);
}

template Eigen::ArrayXf filterThroughMIMOStruct(const Eigen::ArrayXf&, const DFIIR::SFilterBlock&);
template Eigen::ArrayXf filterThroughMIMOStruct(const Eigen::ArrayXf&, const DFIIR2::SFilterBlock&);

} // namespace ovrin::topology
