/*
 * Checks a channel's record, brings its zeros to the requested rate and has apZeros2Imp synthesise
 * the filter, then applies the sign.
 */
#include "dsp/toolbox/TimeCorrectionFir.h"

#include "dsp/toolbox/ArrayHelpers.h"
#include "dsp/toolbox/ExcessPhaseZeros.h"
#include "dsp/toolbox/MeasurementAnalysis.h"
#include "dsp/toolbox/ToolboxAlloc.h"

#include <vector>

namespace ovrintoolbox
{

ERR_CODE timeCorrectionFir(const SingleChannelServerComputationInputData& record, std::uint32_t rate,
                           float** out, int& length)
{
    length = 0;
    // Written as a negated comparison so that a NaN filter length is refused as well.
    if (out == nullptr || !record.isValid || !isSupportedSampleRate(record.sampleRate) ||
        !isSupportedSampleRate(rate) || !(record.filterLengthMs >= 0.1f) ||
        record.winLengthMs > record.filterLengthMs)
        return APZEROSTOIMPULSERESPONSES_INVALID_INPUT;
    // A copy, because resampling changes the zeros in place and the record is const.
    std::vector<cplxZeroPolarForm> zeros = record.excessPhaseZeros;
    if (rate != record.sampleRate && !resampleExcessPhaseZeros(zeros, record.sampleRate, rate))
        return APZEROSTOIMPULSERESPONSES_RESAMPLEEXCESSPHASEZEROS_FAILED;
    // Rounds to the nearest tap: 10 ms at 48000 Hz gives 480.
    const int taps = static_cast<int>(static_cast<float>(rate) * record.filterLengthMs / 1000.0f + 0.5f);
    // Noted before the call, so that on failure a caller's own block is never freed.
    const bool allocated = *out == nullptr;
    if (const ERR_CODE code = apZeros2Imp(&zeros, out, taps, static_cast<int>(rate), true, record.winLengthMs,
                                          record.magnDistThreshold);
        code != OK)
    {
        if (allocated)
        {
            otb_free(*out);
            *out = nullptr;
        }
        return code;
    }
    if (record.reverseSign)
        for (int i = 0; i < taps; ++i)
            (*out)[i] = -(*out)[i];
    // Stays 0 on every error path.
    length = taps;
    return OK;
}

} // namespace ovrintoolbox
