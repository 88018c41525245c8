#pragma once

#include "dsp/toolbox/ErrorCodes.h"

#include <vector>

/** The sizes of the time alignment at one rate, in samples of the upsampled responses except the
    search ranges' base; see timeAlignResponses. */
struct TimeAlignmentSizes
{
    int factor = 0;          ///< upsampling factor u
    int onsetWindow = 0;     ///< Lw
    int upsampledLength = 0; ///< Tu
    int fadeLength = 0;      ///< W1 (odd)
    int preOnsetMargin = 0;  ///< Z
    int coarseRange = 0;     ///< R1
    int fineRange = 0;       ///< R2

    static TimeAlignmentSizes forRate(int fs, int length, bool isSubwoofer);
};

/**
    Aligns responses 1 .. n - 1 in time to response 0 with sub-sample resolution: the responses are
    upsampled, the onsets of each are cut out with a low-pass filter and a fade, the best lag is
    searched first by squared differences over the coarse range and then by correlation over the
    fine range, and each response is shifted by its lag and brought back to the rate.

    The responses are the caller's copies (length samples each); they are overwritten with the aligned
    ones, response 0 excepted. shifts receives each response's shift in upsampled samples (0 for the
    reference). Writes one "Shift after getBestLagCorrelation : " line per aligned response to standard
    output. Runs on a worker thread. Returns 0, TIMEALIGN_*, CREATEFIR1_INVALID_INPUT or the code of
    resampl or fftfilt; on failure the copies are partly aligned and must be discarded.
*/
ovrintoolbox::ERR_CODE timeAlignResponses(std::vector<std::vector<float>>& responses, int length, int fs,
                                          bool isSubwoofer, std::vector<int>& shifts);

/** The 21 taps of the Hamming-windowed sinc low-pass at cutoffHz for rate (unit gain at 0 Hz).
    CREATEFIR1_INVALID_INPUT when the cut-off lies above half the rate. */
ovrintoolbox::ERR_CODE createFir1(double cutoffHz, double rate, std::vector<float>& taps);
