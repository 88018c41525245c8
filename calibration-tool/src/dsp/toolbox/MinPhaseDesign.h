#pragma once

#include "dsp/toolbox/ErrorCodes.h"
#include "dsp/toolbox/ToolboxTypes.h"

#include <unordered_map>

namespace ovrintoolbox
{

/** The minimum-phase FIRs of one channel, keyed by sample rate. The caller fills the keys and sets
    every value to null; designMinPhaseFilters stores a record allocated with new whose items come
    from otb_alloc. The caller frees the items with otb_free and the record with delete. */
using MinPhaseFilterSet = std::unordered_map<unsigned, Vector<float>*>;

/** Designs the magnitude-correction filter of one channel: the mean power of its count responses
    (len samples at fs), smoothed to 1/8 octave and floored, divided by the target, inverted, limited
    to +10 dB and turned into a minimum-phase FIR of firLengthMs for every rate of filters, its last
    25 ms faded. Either every rate gets its FIR or none does. Runs on a worker thread. Returns 0,
    DESIGNMINPHASEFILTERS_*, CHANGESPECTRUMSAMPLERATE_* or the code of a failing step. */
ERR_CODE designMinPhaseFilters(float** imps, int count, int len, int fs, const targetParamS* target,
                               MinPhaseFilterSet* filters, float firLengthMs);

/** Moves a spectrum of bins bins (odd, 0 Hz to fs / 2) to rate toRate at the same bin spacing:
    higher rates hold the last bin flat, lower rates truncate. *out receives a new otb_alloc block
    of outBins bins. Returns 0 or CHANGESPECTRUMSAMPLERATE_* codes. */
ERR_CODE changeSpectrumSampleRate(const float* spectrum, int bins, int fs, int toRate, float** out,
                                  int& outBins);

} // namespace ovrintoolbox
