#pragma once

#include "EigenDsp.h"

/** Small signal kernels of the plug-in library. Pure functions of their arguments: any thread, any
    number at once (each call makes its own FFT plans; Eigen's FFT runs on its built-in kissfft
    back end, which keeps no shared state). No error codes; memory exhaustion throws std::bad_alloc. */
namespace Eigen_DSP
{

/** x followed by zeros up to length samples; x itself when length is not above its size. */
FloatArray zeropad(const FloatArray& x, unsigned length);

/** The full linear convolution of x and y (size(x) + size(y) - 1 samples) through FFTs of the next
    power of two at least that long. Empty when either input is empty. */
FloatArray fftConvolution(const FloatArray& x, const FloatArray& y);

/** A logarithmic sine sweep of length samples from 10 Hz to endFrequency at sampleRate, faded out
    over its last 300 Hz and shaped by the first two rows of gains (a gain ramp between the two
    frequencies), then silence zeros. All zeros when length < 2 or endFrequency <= 10 Hz. */
FloatArray generateLogSweep(unsigned length, double endFrequency, double sampleRate, unsigned silence,
                            const GainCurve& gains);

/** The n samples of x that hold the most energy under a weight window rising over the first 40 %
    and falling over the rest. The chosen start is stored through start (when not null); a positive
    startLimit caps it. Where x ends before start + n, the stretch is filled with zeros. */
FloatArray fir2firfir(const FloatArray& x, int n, int* start, int startLimit);

} // namespace Eigen_DSP
