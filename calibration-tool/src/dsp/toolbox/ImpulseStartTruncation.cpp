/*
 * Finds the sample where an impulse response begins, measured against its absolute peak. The
 * loudspeaker version searches the raw samples forwards to a clear onset and then backwards to the
 * quiet before it. The subwoofer version searches a band-limited copy forwards only, then steps
 * back a fixed time.
 */
#include "dsp/toolbox/ImpulseStartTruncation.h"

#include "dsp/toolbox/ArrayHelpers.h"
#include "dsp/toolbox/Biquad.h"
#include "dsp/toolbox/ToolboxAlloc.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>

namespace ovrintoolbox
{

namespace
{
constexpr float subwooferLowPassHz = 400.0f;
constexpr float subwooferHighPassHz = 20.0f;
constexpr float subwooferQ = 0.7f;
} // namespace

ERR_CODE truncImpStartLevel(const float* imp, int len, int fs, int& start)
{
    if (imp == nullptr || len < 4 || !isSupportedSampleRate(fs))
        return TRUNCIMPSTARTLEVEL_INVALID_INPUT;
    const float peak = std::abs(imp[cblas_isamax(len, imp, 1)]);
    int onset = 0;
    // The negated comparison also steps over NaN samples. An all-zero response has threshold 0, so
    // onset is 0.
    while (onset < len && !(std::abs(imp[onset]) >= 0.07f * peak))
        ++onset;
    if (onset == len)
        return TRUNCIMPSTARTLEVEL_FAILED_TO_FIND_START_INDEX;
    start = onset;
    // With peak 1 and samples 0.002, 0.03, 0.05, 0.2, onset is 3 and the walk back passes 0.05 and
    // 0.03 to stop at 0.
    for (int i = onset; i >= 0; --i)
        if (std::abs(imp[i]) < 0.01f * peak)
        {
            start = i;
            break;
        }
    return OK;
}

ERR_CODE truncImpStartToLevelUsingFilteredCopy(const float* imp, int len, int fs, int& start)
{
    if (imp == nullptr || len < 4 || !isSupportedSampleRate(fs))
        return TRUNCIMPSTARTTOLEVELUSINGFILTEREDCOPY_INVALID_INPUT;
    OtbPtr<float> copy = makeOtbArray<float>(len);
    if (!copy)
        return TRUNCIMPSTARTTOLEVELUSINGFILTEREDCOPY_MEM_ALLOC_ERR;
    std::copy(imp, imp + len, copy.get());

    const float twoPi = 6.2831855f;
    BiquadSection lowPass = BiquadSection::lowPass(twoPi * subwooferLowPassHz / fs, subwooferQ);
    // Zero-phase filtering keeps the onset from being delayed, so an index found in the copy also
    // holds for imp.
    lowPass.processZeroPhase(copy.get(), len);
    BiquadSection highPass = BiquadSection::highPass(twoPi * subwooferHighPassHz / fs, subwooferQ);
    highPass.processZeroPhase(copy.get(), len);

    const int peakIndex = static_cast<int>(cblas_isamax(len, copy.get(), 1));
    const float threshold = 0.01f * std::abs(copy[peakIndex]);
    int first = 0;
    // Stopping at the peak keeps first a valid index even when no comparison succeeds.
    while (first < peakIndex && !(std::abs(copy[first]) >= threshold))
        ++first;
    // Adding 0.5 before the cast rounds to the nearest sample: 3.36 becomes 3 at 48 kHz, 6.72
    // becomes 7 at 96 kHz.
    start = std::max(0, first - static_cast<int>(0.00007f * fs + 0.5f));
    if (start >= len)
        return TRUNCIMPSTARTTOLEVELUSINGFILTEREDCOPY_FAILED_TO_FIND_START_INDEX;
    return OK;
}

} // namespace ovrintoolbox
