#pragma once

// The full-band Kaiser-windowed sinc that both the room's fractional delays and the capture
// clock's interpolation use.

#include <cmath>
#include <numbers>

namespace simroom
{

/** Modified Bessel function of the first kind, order 0, by its power series. */
inline double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 200 && term > 1e-17 * sum; ++k)
    {
        term *= x * x / (4.0 * k * k);
        sum += term;
    }
    return sum;
}

/** sinc(x) times a Kaiser window reaching zero at +-halfWidth. At whole x it is 1 at 0 and 0
    elsewhere, so a whole-sample delay is a single tap. */
inline double kaiserWindowedSinc(double x, double halfWidth, double beta)
{
    const double u = x / halfWidth;
    if (std::abs(u) >= 1.0)
        return 0.0;
    const double window = besselI0(beta * std::sqrt(1.0 - u * u)) / besselI0(beta);
    const double sinc = std::abs(x) < 1e-12 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    return sinc * window;
}

} // namespace simroom
