#pragma once

#include <optional>

namespace ovrintoolbox
{

/** The largest error energy, in dB re the FIR's energy, that a converted filter's impulse response
    may show against the FIR it stands for. Sound conversions stay far below it (the worst seen on
    the simulated rooms and the design tests is -27.6 dB); a FIR whose main impulse lies past the FIR
    taps comes out near 0 dB. */
inline constexpr double fiirResponseErrorLimitDb = -10.0;

/** Energy of the difference between a filter's impulse response (responseLength samples) and the
    FIR it stands for (firLength samples, zero beyond them), in dB re the FIR's energy, over the
    longer of the two. Infinite when the response is not finite; nothing for missing arrays, empty
    lengths or a silent FIR. Any thread. */
std::optional<double> fiirResponseErrorDb(const float* fir, int firLength, const float* response,
                                          int responseLength);

} // namespace ovrintoolbox
