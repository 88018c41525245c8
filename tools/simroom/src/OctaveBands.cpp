/*
 * Spreads per-octave values over frequency with cosine-squared weights that sum to one at every
 * positive frequency.
 */
#include "simroom/OctaveBands.h"

#include <cmath>
#include <numbers>

namespace simroom
{

double bandCentreHz(int band)
{
    return 62.5 * std::exp2(band);
}

double bandWeight(int band, double frequencyHz)
{
    // log2 needs a positive argument, so zero frequency belongs wholly to the lowest band.
    if (frequencyHz <= 0.0)
        return band == 0 ? 1.0 : 0.0;
    const double octavesFromCentre = std::log2(frequencyHz / bandCentreHz(band));
    if (band == 0 && octavesFromCentre <= 0.0)
        return 1.0;
    if (band == kNumBands - 1 && octavesFromCentre >= 0.0)
        return 1.0;
    if (std::abs(octavesFromCentre) >= 1.0)
        return 0.0;
    // Half an octave from two centres, each band weighs 0.5; at a centre its neighbours weigh 0.
    const double c = std::cos(0.5 * std::numbers::pi * octavesFromCentre);
    return c * c;
}

double interpolateBands(const BandValues& values, double frequencyHz)
{
    double sum = 0.0;
    for (int band = 0; band < kNumBands; ++band)
        sum += values[static_cast<std::size_t>(band)] * bandWeight(band, frequencyHz);
    return sum;
}

} // namespace simroom
