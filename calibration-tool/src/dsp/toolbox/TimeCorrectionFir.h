#pragma once

#include "dsp/toolbox/ErrorCodes.h"
#include "dsp/toolbox/ToolboxTypes.h"

#include <cstdint>

namespace ovrintoolbox
{

/** Turns one channel's time-correction record into its time-correction FIR at rate: the
    excess-phase zeros are moved from the record's rate to rate (resampleExcessPhaseZeros), then
    synthesised as the time-reversed all-pass of (int)(rate x filterLengthMs / 1000 + 0.5) taps
    (apZeros2Imp with winLengthMs and magnDistThreshold), negated when reverseSign is set.
    *out follows the toolbox output rule (null: a new otb_alloc block the caller frees); length
    receives the tap count. Any thread but the audio thread. Returns 0,
    APZEROSTOIMPULSERESPONSES_INVALID_INPUT (an invalid record, a rate outside the four, a window
    longer than the filter), APZEROSTOIMPULSERESPONSES_RESAMPLEEXCESSPHASEZEROS_FAILED or the code of
    apZeros2Imp. */
ERR_CODE timeCorrectionFir(const SingleChannelServerComputationInputData& record, std::uint32_t rate,
                           float** out, int& length);

} // namespace ovrintoolbox
