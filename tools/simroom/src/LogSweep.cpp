/*
 * Writes a sine whose frequency rises exponentially from startHz to endHz over numSamples, with
 * raised-cosine fades at both ends.
 */
#include "simroom/LogSweep.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace simroom
{

std::vector<float> makeLogSweep(double sampleRate, int numSamples, double startHz, double endHz,
                                double amplitude, int fadeSamples)
{
    // The condition is negated as a whole so that a NaN frequency or rate fails it too.
    if (!(startHz > 0.0 && startHz < endHz && endHz <= sampleRate / 2.0) || fadeSamples < 0 ||
        numSamples <= 2 * fadeSamples)
        throw std::invalid_argument("sweep needs 0 < start < end <= half the rate and room for its fades");
    const double duration = numSamples / sampleRate;
    const double logRatio = std::log(endHz / startHz);
    // Makes the phase slope 2 pi startHz at t = 0. By t = duration the slope has grown by endHz /
    // startHz.
    const double scale = 2.0 * std::numbers::pi * startHz * duration / logRatio;
    std::vector<float> sweep(static_cast<std::size_t>(numSamples));
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / sampleRate;
        double value = amplitude * std::sin(scale * (std::exp(t * logRatio / duration) - 1.0));
        // With a fade, the first and last samples are exactly zero. With fadeSamples 0 the branch
        // never runs, so nothing divides by zero.
        const int fromEdge = std::min(i, numSamples - 1 - i);
        if (fromEdge < fadeSamples)
            value *= 0.5 * (1.0 - std::cos(std::numbers::pi * fromEdge / fadeSamples));
        sweep[static_cast<std::size_t>(i)] = static_cast<float>(value);
    }
    return sweep;
}

} // namespace simroom
