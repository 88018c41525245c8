#pragma once

#include "dsp/toolbox/ErrorCodes.h"
#include "dsp/toolbox/ToolboxTypes.h"

#include <vector>

namespace ovrintoolbox
{

/** Excess-phase zeros of one channel for its time-correction filter. From the channel's count
    impulse responses (len samples at fs, one per listening position) it finds the zeros outside the
    unit circle of the smoothed average response, decides whether the polarity is reversed, and
    removes zeros until the time-reversed all-pass built from the rest (filterLengthMs long, flat
    within allPassToleranceDb, faded over winLengthMs) leaves the pre-ringing of every corrected
    response below -10 dB (under 250 Hz) and -15 dB (above) of the mean level. Runs on a worker
    thread. Returns 0, EXCESSPHASEZEROSFORTIMECORRFILTER_* or the code of a failing step (INVALID_INPUT
    also when the polarity cannot be read: a correlation that is not finite, or zero everywhere);
    on failure zeros keeps what it held at that moment. */
ERR_CODE excessPhaseZerosForTimeCorrFilter(float** imps, int count, int len, int fs,
                                           std::vector<cplxZeroPolarForm>& zeros, bool& reverseSign,
                                           float filterLengthMs, float allPassToleranceDb, float winLengthMs,
                                           bool onlyFirstResponse, bool isSubwoofer);

/** Moves a zero list from one standard rate to another, keeping the zeros' frequencies in Hz and
    their decay per second; going up fills the new band with synthetic zeros at the density of the
    strong zeros below. false (list unchanged) for a rate outside the four standard rates or when
    the list cannot grow. */
bool resampleExcessPhaseZeros(std::vector<cplxZeroPolarForm>& zeros, double fromRate, double toRate);

/** Mean of the bins strictly above the largest bin times belowMaxFactor (0 when none is).
    MEANOFBINSABOVEXDBBELOWMAX_INVALID_INPUT for a missing spectrum or fewer than 10 bins. */
ERR_CODE meanOfBinsAboveXdBBelowMax(const float* spectrum, int bins, float belowMaxFactor, float& mean);

/** Removes the zeros strictly inside radius 10^(50 / fs), too close to the circle to correct. */
ERR_CODE discardRootsInsideRadius(std::vector<cplxZeroPolarForm>& zeros, int fs);

/** Minimum-phase counterpart of the response h (count samples, at least 32) by the real cepstrum
    over transform length nextFftSize(16 count), quieter bins clamped to minimumPhaseMagnitudeFloor of
    the largest; its first outLen samples go to out (zeros past the transform).
    Returns 0 or MAGN2MINPHASE_* codes. */
ERR_CODE minimumPhaseOfResponse(const float* h, int count, float* out, int outLen);

} // namespace ovrintoolbox
