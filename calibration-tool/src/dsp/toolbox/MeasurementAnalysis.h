#pragma once

#include "dsp/toolbox/ErrorCodes.h"
#include "dsp/toolbox/ToolboxTypes.h"

#include <map>
#include <utility>
#include <vector>

namespace ovrintoolbox
{

/** Judges a recorded sweep: NaN (13), level too low (11: rms below -35 dBFS or peak below
    -30 dBFS), clipping (12: more than 10 samples at full scale or 3 in a row), else 0. Sample 0 is
    not examined. */
ERR_CODE checkRec(const float* rec, int count);

/** Locates where each channel's response starts in a recording: the recording is high-passed at
    35 Hz (zero phase), correlated with the stimulus from each channel's stretch (step = periodLen x
    periodsPerChannel), and the start is the first lag reaching 60 % of the correlation peak, moved
    earlier by preSamples. Fills starts (channel -> sample index), cleared first. */
ERR_CODE detectDataStartIndicesInRec(const float* rec, unsigned recLen, const float* stimulus, int stimLen,
                                     unsigned searchLen, int lagCount, int preSamples, unsigned periodLen,
                                     unsigned periodsPerChannel, unsigned channelCount, unsigned sampleRate,
                                     std::map<unsigned, int>* starts);

/** Delays every quick-validation response to the latest calibrated delay: response i moves by
    (largest delay - delay i) samples towards higher indices, zeros in front. A shift that reaches
    past a response's size clears it. */
ERR_CODE applyDelayCalToQvImps(std::map<unsigned, Vector<float>*>* responses,
                               std::map<unsigned, int>* delays);

/** Impulse response (len values, unit energy) of the all-pass cascade of the given excess-phase
    zeros, faded over windowMs at its end, optionally reversed; 46 when its magnitude deviates from
    flat by more than maxDevDb anywhere. out follows the toolbox output rule. */
ERR_CODE apZeros2Imp(const std::vector<cplxZeroPolarForm>* zeros, float** out, int len, int sampleRate,
                     bool reverse, float windowMs, float maxDevDb);

/** Plausibility of a microphone calibration curve (frequency Hz, level dB) in file order. */
bool isValidMicCalibration(const std::vector<std::pair<float, float>>& points);

} // namespace ovrintoolbox
