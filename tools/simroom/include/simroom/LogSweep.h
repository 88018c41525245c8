#pragma once

#include <vector>

namespace simroom
{

/** An exponential sine sweep from startHz to endHz over numSamples samples at amplitude
    `amplitude`, faded in and out over `fadeSamples` samples with half raised-cosine windows:
    sin(w1 * T / L * (exp(t * L / T) - 1)) with L = ln(endHz / startHz), the usual measurement
    stimulus. Throws std::invalid_argument unless 0 < startHz < endHz <= sampleRate / 2 and
    numSamples > 2 * fadeSamples. */
std::vector<float> makeLogSweep(double sampleRate, int numSamples, double startHz, double endHz,
                                double amplitude = 0.5, int fadeSamples = 256);

} // namespace simroom
