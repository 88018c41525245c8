/*
 * Computes second-order filter sections from a frequency, a width and a gain, and runs chains of
 * them over a signal. The design functions share one path: the frequency becomes a cosine and
 * sine, these give the coefficients, and a final division scales them to a leading denominator of
 * 1, which both the time-domain loop and the response formula take for granted. A cascade
 * multiplies the sections' responses together with one overall gain.
 */
#include "simroom/Biquad.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace simroom
{
namespace
{
struct Prewarped
{
    double cosW0;
    double sinW0;
};

Prewarped prewarp(double sampleRate, double frequencyHz)
{
    // Keeps the angle strictly between 0 and pi, so the sine stays positive and the poles stay
    // inside the unit circle for a positive q. At 48 kHz a request for 30 kHz is designed at 21.6
    // kHz.
    const double f = std::clamp(frequencyHz, 1e-3, 0.45 * sampleRate);
    const double w0 = 2.0 * std::numbers::pi * f / sampleRate;
    return {std::cos(w0), std::sin(w0)};
}

Biquad normalised(double b0, double b1, double b2, double a0, double a1, double a2)
{
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}
} // namespace

Biquad Biquad::lowPass(double sampleRate, double frequencyHz, double q)
{
    const auto [c, s] = prewarp(sampleRate, frequencyHz);
    const double alpha = s / (2.0 * q);
    return normalised((1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

Biquad Biquad::highPass(double sampleRate, double frequencyHz, double q)
{
    const auto [c, s] = prewarp(sampleRate, frequencyHz);
    const double alpha = s / (2.0 * q);
    return normalised((1.0 + c) / 2.0, -(1.0 + c), (1.0 + c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

Biquad Biquad::peaking(double sampleRate, double frequencyHz, double q, double gainDb)
{
    const auto [c, s] = prewarp(sampleRate, frequencyHz);
    // Half the gain goes into the numerator and half into the denominator, hence 40 rather than
    // 20: 6 dB gives a = 1.41, and the ratio at the centre is a * a = 2.0.
    const double a = std::pow(10.0, gainDb / 40.0);
    const double alpha = s / (2.0 * q);
    return normalised(1.0 + alpha * a, -2.0 * c, 1.0 - alpha * a, 1.0 + alpha / a, -2.0 * c, 1.0 - alpha / a);
}

Biquad Biquad::highShelf(double sampleRate, double frequencyHz, double gainDb)
{
    const auto [c, s] = prewarp(sampleRate, frequencyHz);
    const double a = std::pow(10.0, gainDb / 40.0);
    const double alpha = s / 2.0 * std::sqrt(2.0);
    const double twoRootAAlpha = 2.0 * std::sqrt(a) * alpha;
    return normalised(a * ((a + 1.0) + (a - 1.0) * c + twoRootAAlpha), -2.0 * a * ((a - 1.0) + (a + 1.0) * c),
                      a * ((a + 1.0) + (a - 1.0) * c - twoRootAAlpha),
                      (a + 1.0) - (a - 1.0) * c + twoRootAAlpha, 2.0 * ((a - 1.0) - (a + 1.0) * c),
                      (a + 1.0) - (a - 1.0) * c - twoRootAAlpha);
}

Biquad Biquad::allPass(double sampleRate, double frequencyHz, double q)
{
    const auto [c, s] = prewarp(sampleRate, frequencyHz);
    const double alpha = s / (2.0 * q);
    // The numerator is the denominator in reverse order, which makes the magnitude 1 at every
    // frequency and leaves only a phase shift.
    return normalised(1.0 - alpha, -2.0 * c, 1.0 + alpha, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

std::complex<double> Biquad::response(double frequencyHz, double sampleRate) const
{
    const double w = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    return (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2);
}

void BiquadCascade::process(std::span<double> signal) const
{
    for (const auto& s : sections)
    {
        // The state starts at zero for each section on each call, so a signal has to be passed
        // whole; split into blocks, it would lose the ringing at every seam.
        double z1 = 0.0, z2 = 0.0; // transposed direct form II
        for (double& x : signal)
        {
            const double y = s.b0 * x + z1;
            z1 = s.b1 * x - s.a1 * y + z2;
            z2 = s.b2 * x - s.a2 * y;
            x = y;
        }
    }
    if (gain != 1.0)
        for (double& x : signal)
            x *= gain;
}

double BiquadCascade::magnitudeDb(double frequencyHz, double sampleRate) const
{
    std::complex<double> h = gain;
    for (const auto& s : sections)
        h *= s.response(frequencyHz, sampleRate);
    // The floor turns an exact null into -600 dB instead of minus infinity.
    return 20.0 * std::log10(std::max(std::abs(h), 1e-30));
}

} // namespace simroom
