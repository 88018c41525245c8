/*
 * Simulates what the two-branch device structure does to a signal. The high-rate taps run at the
 * full rate and are then delayed; the low-rate taps run on a low-passed, decimated copy, which is
 * expanded and low-passed again before the two branches are summed.
 */
#include "DualRateSimulation.h"

#include "DualRateTables.h"
#include "SignalKernels.h"

#include <algorithm>

namespace ovrin::topology
{

namespace
{
Eigen_DSP::FloatArray head(const Eigen_DSP::FloatArray* taps, uint32_t count)
{
    // A single zero tap stands in for a missing branch, which then adds silence instead of handing
    // the convolution an empty array.
    if (taps == nullptr || count == 0)
        return Eigen_DSP::FloatArray::Zero(1);
    return taps->head(std::min<Eigen::Index>(count, taps->size()));
}
} // namespace

template <typename Record>
Eigen_DSP::FloatArray filterThroughMIMOStruct(const Eigen_DSP::FloatArray& x, const Record& record)
{
    using Eigen_DSP::fftConvolution;
    if (x.size() == 0)
        return {};
    const Eigen_DSP::FloatArray& lowPass = lowPassTable();

    const Eigen_DSP::FloatArray high = fftConvolution(x, head(record.highTaps, record.highTapCount));
    const Eigen::Index delay = std::max<Eigen::Index>(record.highRateDelay, 0);
    Eigen_DSP::FloatArray delayed = Eigen_DSP::FloatArray::Zero(delay + high.size());
    delayed.tail(high.size()) = high;

    // The low-pass must come before samples are dropped, because content above half the reduced
    // rate would otherwise alias into the low band.
    const Eigen_DSP::FloatArray smoothed = fftConvolution(x, lowPass);
    const Eigen::Index decimatedLength = smoothed.size() / dualRateSubSampling;
    Eigen_DSP::FloatArray decimated(decimatedLength);
    for (Eigen::Index i = 0; i < decimatedLength; ++i)
        decimated[i] = smoothed[dualRateSubSampling * i];
    const Eigen_DSP::FloatArray lowRate = fftConvolution(decimated, head(record.lowTaps, record.lowTapCount));
    Eigen_DSP::FloatArray expanded = Eigen_DSP::FloatArray::Zero(dualRateSubSampling * lowRate.size());
    for (Eigen::Index i = 0; i < lowRate.size(); ++i)
        expanded[dualRateSubSampling * i] = lowRate[i];
    // This second pass removes the spectral images caused by the inserted zeros. The factor
    // restores the level, since only one expanded sample in dualRateSubSampling carries a value.
    const Eigen_DSP::FloatArray low =
        fftConvolution(expanded, lowPass) * static_cast<float>(dualRateSubSampling);

    const Eigen::Index n = std::min(delayed.size(), low.size());
    return delayed.head(n) + low.head(n);
}

template Eigen_DSP::FloatArray filterThroughMIMOStruct(const Eigen_DSP::FloatArray&,
                                                       const DFIIR::SFilterBlock&);
template Eigen_DSP::FloatArray filterThroughMIMOStruct(const Eigen_DSP::FloatArray&,
                                                       const DFIIR2::SFilterBlock&);

} // namespace ovrin::topology
