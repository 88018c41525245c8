#pragma once

#include "dsp/toolbox/ErrorCodes.h"
#include "dsp/toolbox/ToolboxTypes.h"

#include <map>

namespace ovrintoolbox
{

/** Replaces spectrumValues (count bins of a smoothed power spectrum from 0 Hz to sampleRate / 2) by its ratio
    to the target's power spectrum: the breakpoints between the limits, the measured level outside
    them, the Linkwitz-Riley slopes when on, tapered to 1 over a quarter octave at a limit without a
    slope. Targets whose breakpoints are unordered or outside 0 .. sampleRate / 2, or whose slope order
    exceeds 33, are refused (114) with spectrumValues untouched. */
ERR_CODE targetParams2Spectrum(float* spectrumValues, int count, const targetParamS* target, int sampleRate);

/** Derives the limits and breakpoints of every channel of a group from its averaged spectrum (dB
    relative to the channel's reference level). targets must have one entry per key of spectra;
    each entry receives a new record that the caller owns. On failure targets is emptied. */
ERR_CODE createAutoTarget(std::map<unsigned, targetParamS*>* targets,
                          const std::map<unsigned, Vector<float>*>* spectra, int sampleRate,
                          float limitHintHz);

/** Flattens a target: f_LP, f_HP, lowLimitHz, highLimitHz, LPorder, HPorder, LPSlopeOn, HPSlopeOn,
    then the (frequency, gain) pairs of the second breakpoint list. A null *out gets a new block;
    otherwise *count must equal the length. Fails silently. */
void targetParamsToArray(float** out, int* count, const targetParamS* target);

} // namespace ovrintoolbox
