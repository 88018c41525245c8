#pragma once

#include "dsp/toolbox/ErrorCodes.h"
#include "fiir/FiirFilter.h"

namespace ovrintoolbox
{

/** Converts a long FIR of length count into FIIR form: the first firTaps taps stay an FIR, the rest
    (the tail, at least 80 ms) becomes sectionCount parallel second-order sections found by a subspace
    fit on a frequency-warped copy of the tail. On success *filterOut holds a new object (the caller
    owns its one reference) and, when impulseLength is above 0, *impulseOut the filter's impulse
    response (allocated with otb_alloc when *impulseOut is null). Runs on a worker thread; writes the
    chosen model order to standard output when the singular values fix it. sectionCount must lie in
    1 .. fir2fiir_steps::largestSectionCount (384): the Hankel size bounds the model order. Returns 0 or
   FIR2FIIR_*, WARPIMPULSERESPONSE_* codes; on failure no object is returned. */
ERR_CODE fir2fiir(const float* fir, int count, int sectionCount, int firTaps, int fs,
                  FIIR_FILTER_tag** filterOut, float** impulseOut, int impulseLength);

} // namespace ovrintoolbox
