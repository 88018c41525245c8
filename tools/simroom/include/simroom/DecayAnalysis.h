#pragma once

#include <span>
#include <vector>

namespace simroom
{

/** Schroeder's backward-integrated energy decay of a signal, in dB relative to its total energy
    (0 dB at sample 0). */
std::vector<double> energyDecayCurve(std::span<const float> signal);

/** Reverberation time of an impulse response in one octave band: the response is filtered to the
    octave around centreHz (fourth-order Butterworth edges at centre / sqrt 2 and centre * sqrt 2),
    its Schroeder decay is fitted by least squares between -5 and -25 dB and extrapolated to 60 dB
    (T20). Returns 0 when the decay never reaches -25 dB. */
double reverberationTime(std::span<const float> impulseResponse, double sampleRate, double centreHz);

} // namespace simroom
