#pragma once

#include "EigenDsp.h"

#include <array>

namespace ovrin::topology
{

/** Constant filters of the dual-rate topologies (linear phase, read only), designed by
    tables/design_dualrate_tables.py. */

/** Decimation and interpolation low-pass of the fs/16 branch: 299 taps, delay 149, pass band to
    fs/64, at least 92.9 dB down from fs/32. */
extern const std::array<float, 299> _LP;
/** What the low-rate branch cannot carry: delta[n - 298] - (_LP * _LP)[n], 597 taps, delay 298. */
extern const std::array<float, 597> _HP;
/** Sixteenth-band filter that band-limits a response before it is sampled at fs/16: 321 taps,
    delay 160, centre 1/16, zero at every 16th tap from the centre. */
extern const std::array<float, 321> bw_16_1;

/** Decimation factor of the low-rate branch; the tables serve only this one. */
inline constexpr int dualRateSubSampling = 16;
/** Delays (samples at fs) of _LP, of bw_16_1 and of _HP, the last also the lag of the low-rate
    branch (two passes of _LP). */
inline constexpr int lpDelay = 149;
inline constexpr int bandLimitDelay = 160;
inline constexpr int lowRateLag = 298;

/** The tables as signals for the convolution kernel, made once on first use (thread-safe). */
const Eigen_DSP::FloatArray& lowPassTable();
const Eigen_DSP::FloatArray& highPassTable();
const Eigen_DSP::FloatArray& bandLimitTable();

} // namespace ovrin::topology
