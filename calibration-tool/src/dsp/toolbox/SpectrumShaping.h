#pragma once

#include "dsp/toolbox/ErrorCodes.h"

namespace ovrintoolbox
{

/** Fractional-octave smoothing (bandwidth frac octaves, 0.041 to 1) of n magnitude or power
    values with a triangular window that widens with frequency. *out may be magn (in place), a
    caller block of n floats, or null (a new block). Uses running sums: O(n). */
ERR_CODE octMagnSmooth(float* magn, int n, float** out, float frac);

/** The same smoothing summed window by window, O(n x window): the plain form the fast one is
    checked against. */
ERR_CODE octMagnSmoothDirect(float* magn, int n, float** out, float frac);

/** Fades out the last wlen of len values with a rising half cosine (2 <= wlen <= len). */
ERR_CODE applyHalfWindow(float* data, int len, int wlen);

/** Soft limiting in dB ("lin" magnitudes or "pwr" powers): levels up to lo pass, levels from hi
    up are held at ceiling, and a cubic joins them with continuous level and slope. In place. */
ERR_CODE softClipSpectrum(float** spectrumValues, int n, const char* mode, float lo, float hi, float ceiling);

} // namespace ovrintoolbox
