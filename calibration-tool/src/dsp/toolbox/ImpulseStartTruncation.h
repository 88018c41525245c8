#pragma once

#include "dsp/toolbox/ErrorCodes.h"

namespace ovrintoolbox
{

/** Start of a loudspeaker's impulse response: the last sample below 1 % of the peak before the first
    sample that reaches 7 % of it (that sample itself when none is quieter). Returns 0 or the
    TRUNCIMPSTARTLEVEL_* codes; start is set on success. */
ERR_CODE truncImpStartLevel(const float* imp, int len, int fs, int& start);

/** Start of a subwoofer's impulse response, judged on a copy band-limited to 20-400 Hz (zero-phase
    low-pass and high-pass, Q 0.7): the first sample up to the copy's peak that reaches 1 % of it,
    moved 0.07 ms earlier (not before 0). Returns 0 or the TRUNCIMPSTARTTOLEVELUSINGFILTEREDCOPY_* codes. */
ERR_CODE truncImpStartToLevelUsingFilteredCopy(const float* imp, int len, int fs, int& start);

} // namespace ovrintoolbox
