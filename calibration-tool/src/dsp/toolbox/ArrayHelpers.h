#pragma once

namespace ovrintoolbox
{

/** Index of the first largest value, or -1 when count is 0 or negative. */
int argMax(const float* values, int count);

/** The FFT length used for n samples: the smallest 2^a 3^b 5^c 7^d 11^e (a <= 21, b, c, d <= 3,
    e <= 1) that is at least n; 0 for n below 8 or when no such length fits in an int. */
int nextFftSize(int n);

/** Shifts n values by k places in place (k > 0 towards higher indices), filling with zeros.
    false, and the data untouched, for null data, n <= 1 or |k| >= n. */
bool shiftArray(float* data, int n, int k);

/** The largest absolute value of count values, 0 for count 0. Allocates nothing: safe on the
    audio thread. */
float peakAbs(const float* values, unsigned count);

/** True for the sample rates the rate-dependent kernels accept (44100, 48000, 88200, 96000). */
bool isSupportedSampleRate(long long sampleRate);

} // namespace ovrintoolbox
