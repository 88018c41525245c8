#pragma once

#include "dsp/toolbox/ErrorCodes.h"

namespace ovrintoolbox
{

/** Complex smoothing of a response of count samples: the direct sound up to 1.5 ms after the onset
    passes unchanged, later samples go through windowed-sinc low-passes whose cutoff falls from the
    Nyquist frequency to fmin at 10 ms after the onset. in and out must not overlap. Returns 0 or the
    FIR1CPLXSMOOTH_* codes. */
ERR_CODE fir1CplxSmooth(const float* in, int count, int fs, float fmin, float* out);

} // namespace ovrintoolbox
