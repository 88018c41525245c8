#pragma once

#include <optional>

namespace ovrintoolbox
{

/** How far a converted filter's 1/24-octave magnitude may lie from its FIR's, in dB, between
    fiirCheckLowestHz and fiirCheckHighestHz (or the band below Nyquist). Sound conversions stay
    well inside it; the largest seen on the simulated rooms is 1.9 dB, in the 20 to 30 Hz bands of a
    subwoofer's filter at 96 kHz. A FIR whose main impulse lies past the FIR taps departs by 17 dB
    and more. */
inline constexpr double fiirMagnitudeToleranceDb = 3.0;
inline constexpr double fiirCheckLowestHz = 20.0;
inline constexpr double fiirCheckHighestHz = 20000.0;

/** Largest deviation in dB between the 1/24-octave magnitudes of a filter's impulse response
    (responseLength samples) and of the FIR it stands for (firLength samples), both at fs, over the
    bands from fiirCheckLowestHz to fiirCheckHighestHz. A band's magnitude is the mean power of the
    spectrum's bins within a twelfth of an octave around its centre; levels more than 60 dB below
    the FIR's loudest band count as that floor, so deep notches of the FIR do not decide the verdict.
    Infinite when the response is not finite; nothing for missing arrays, fewer than 8 samples, a
    rate outside the four standard rates or a transform that could not be set up. Any thread. */
std::optional<double> fiirMagnitudeDeviationDb(const float* fir, int firLength, const float* response,
                                               int responseLength, int fs);

} // namespace ovrintoolbox
