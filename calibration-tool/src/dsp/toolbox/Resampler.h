#pragma once

#include "dsp/toolbox/ErrorCodes.h"

namespace ovrintoolbox
{

/** Converts *inCount samples by factor (output rate / input rate, at least 0.01) with a
    Kaiser-windowed sinc interpolator; output sample 0 is input instant 0. The result is outCount
    samples: the ceil(inCount x factor) the conversion yields, cut or padded with zeros.
    With out == in the conversion is in place: the input block is released, replaced by a new
    block of outCount floats, and *inCount becomes outCount. Otherwise the result goes to the
    caller's block *out (at least outCount floats) or to a new block stored in *out. */
ERR_CODE resampl(float** in, int* inCount, float** out, int outCount, double factor);

/** The same conversion with every output's taps read off the wing one by one: the plain form the
    table-driven conversion of factors just below 1 is checked against. */
ERR_CODE resamplDirect(float** in, int* inCount, float** out, int outCount, double factor);

/** The interpolator's low-pass table: the right wing of a windowed sinc, 4096 values per zero
    crossing, 143360 values (built once, shared read-only). */
const float* resamplerFilterWing();
inline constexpr int resamplerWingLength = 143360;
inline constexpr int resamplerValuesPerCrossing = 4096;

} // namespace ovrintoolbox
