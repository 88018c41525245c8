#pragma once

#include "dsp/toolbox/ErrorCodes.h"

namespace ovrintoolbox
{

/** Overlap-add FFT filtering: the first ny values of the linear convolution of x (nx values) with
    b (nb taps). *y may be the block *x (in place; then nx must equal ny), a caller block of ny
    floats, or null (a new otb_alloc block the caller owns). */
ERR_CODE fftfilt(float** x, int nx, const float* b, int nb, float** y, int ny);

/** As fftfilt, but never in place: x is only read. */
ERR_CODE fftfiltInto(const float* x, int nx, const float* b, int nb, float** y, int ny);

/** The overlap-add transform length chosen for nx signal values and nb taps (0 for nb outside
    2 .. 2^20), and the number of blocks, from the cost table of the transform lengths. */
struct FftfiltPlan
{
    int fftLength = 0;
    int blockLength = 0;
    long long blocks = 0;
};
FftfiltPlan chooseFftfiltLength(int nx, int nb);

/** Cross-correlation through the FFT: out[k] = sum over n of x[n] y[n + k], k < nOut, with lags
    above ny - 1 wrapping to negative lags. nOut must not exceed nextFftSize(nx + ny). */
ERR_CODE xcorr(const float* x, int nx, const float* y, int ny, float** out, int nOut);

} // namespace ovrintoolbox
