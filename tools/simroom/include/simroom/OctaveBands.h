#pragma once

#include <array>

namespace simroom
{

/** Octave bands in which the room's absorption, air attenuation and decay are described. */
inline constexpr int kNumBands = 9;

/** One value per octave band, lowest band first. */
using BandValues = std::array<double, kNumBands>;

/** Centre frequency of band `band`: 62.5 Hz to 16 kHz in octaves. */
double bandCentreHz(int band);

/** The share of band `band` at a frequency: cos^2 crossfades between neighbouring centres on a
    logarithmic axis; the lowest band extends down to 0 Hz and the highest up to any frequency.
    The weights of all bands add up to exactly 1 at every frequency, so a response that is the same
    in every band passes unchanged. */
double bandWeight(int band, double frequencyHz);

/** A per-band quantity at any frequency, with the same crossfades as bandWeight. */
double interpolateBands(const BandValues& values, double frequencyHz);

} // namespace simroom
