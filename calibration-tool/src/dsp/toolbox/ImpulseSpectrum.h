#pragma once

#include "dsp/toolbox/ErrorCodes.h"

#include <algorithm>
#include <limits>

namespace ovrintoolbox
{

/** Spectrum of one impulse response over nBins bins (transform length 2 nBins - 2, which impLen
    must not exceed): magnitude or power, linear or in dB. */
ERR_CODE imp2spectrum(const float* imp, int impLen, float** out, int nBins, bool toDb, bool power);

/** Mean power (power true) or root-mean-square magnitude of the spectra of nImps responses. */
ERR_CODE imp2spectrumSet(float** imps, int nImps, int impLen, float** out, int nBins, bool power);

/** Time-domain mean of nImps responses of len values. Allocates the output before it checks. */
ERR_CODE impAvg(float** imps, int nImps, int len, float** out);

/** The magnitude the minimum-phase functions clamp quieter bins to before the logarithm, 120 dB
    below the largest magnitude peak (and never below the smallest normal float): an exact zero
    would make the cepstrum NaN. */
inline float minimumPhaseMagnitudeFloor(float peak)
{
    constexpr float belowPeak = 1e-6f; // -120 dB
    return std::max(peak * belowPeak, std::numeric_limits<float>::min());
}

/** Minimum-phase impulse response (the first *outLen values) of a magnitude spectrum of nBins
    bins, by the real cepstrum; quieter bins count as minimumPhaseMagnitudeFloor of the largest.
    *outLen must lie between 32 and 2 nBins - 2. */
ERR_CODE magn2minphase(const float* magn, int nBins, float** out, const int* outLen);

} // namespace ovrintoolbox
