/*
 * Builds and reshapes sample arrays: FFT convolution, a logarithmic sweep, and the choice of a
 * short window out of a longer response. The convolution pads both inputs to a common power of
 * two, and fir2firfir uses it to score the window positions in one pass. The sweep places its fade
 * and its gain ramp by mapping frequencies back to sample indices.
 */
#include "SignalKernels.h"

#include <unsupported/Eigen/FFT>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>

namespace Eigen_DSP
{
namespace
{
// Subtracting 1 first keeps exact powers: 8 becomes 7 and returns 8, while 5 becomes 4, fills up
// to 7 and returns 8. m must be at least 1, since 0 wraps and returns 0.
std::uint32_t nextPowerOfTwo(std::uint32_t m)
{
    std::uint32_t v = m - 1;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return v + 1;
}

std::vector<float> paddedCopy(const FloatArray& x, std::size_t length)
{
    std::vector<float> out(length, 0.0f);
    std::copy(x.data(), x.data() + x.size(), out.begin());
    return out;
}

// The sample at which the sweep passes frequency f, as an integer part of a rounded value.
long sweepIndexAt(double f, unsigned length, double logRange)
{
    if (!(f > 0.0))
        return 0;
    // Inverts the sweep's exponential: with length 1000 and an end of 1000 Hz, 100 Hz lies halfway
    // and gives 500.5, cut to 500.
    const double k = length * std::log(f / 10.0) / logRange + 0.5;
    return static_cast<long>(std::clamp(k, 0.0, static_cast<double>(length)));
}
} // namespace

FloatArray zeropad(const FloatArray& x, unsigned length)
{
    if (length <= x.size())
        return x;
    FloatArray out = FloatArray::Zero(length);
    out.head(x.size()) = x;
    return out;
}

FloatArray fftConvolution(const FloatArray& x, const FloatArray& y)
{
    if (x.size() == 0 || y.size() == 0)
        return FloatArray();
    const std::size_t m = static_cast<std::size_t>(x.size() + y.size() - 1);
    // At least 4: the real transforms of kissfft take multiples of four.
    const std::size_t f = std::max<std::size_t>(4, nextPowerOfTwo(static_cast<std::uint32_t>(m)));

    Eigen::FFT<float> fft;
    fft.SetFlag(Eigen::FFT<float>::HalfSpectrum);
    std::vector<std::complex<float>> xs, ys;
    fft.fwd(xs, paddedCopy(x, f));
    fft.fwd(ys, paddedCopy(y, f));
    for (std::size_t k = 0; k < xs.size(); ++k)
        xs[k] *= ys[k];
    std::vector<float> z;
    fft.inv(z, xs, static_cast<Eigen::Index>(f));
    return Eigen::Map<const FloatArray>(z.data(), static_cast<Eigen::Index>(m));
}

FloatArray generateLogSweep(unsigned length, double endFrequency, double sampleRate, unsigned silence,
                            const GainCurve& gains)
{
    FloatArray out = FloatArray::Zero(static_cast<Eigen::Index>(length) + silence);
    if (length < 2 || !(endFrequency > 10.0) || !(sampleRate > 0.0))
        return out;
    constexpr double pi = 3.14159265358979323846;
    const double logRange = std::log(endFrequency / 10.0);
    const double k = 2.0 * pi * 10.0 * length / (sampleRate * logRange);
    const double rate = logRange / (length - 1);
    for (unsigned i = 0; i < length; ++i)
        out[i] = static_cast<float>(std::sin(k * (std::exp(i * rate) - 1.0)));

    // Raised-cosine fade over the last 300 Hz; the last sweep sample becomes 0.
    const long fadeStart =
        endFrequency - 300.0 > 10.0 ? sweepIndexAt(endFrequency - 300.0, length, logRange) : 0;
    // If the rounded start equals length there is nothing to fade, and the test keeps the step
    // from dividing by zero.
    if (fadeStart < static_cast<long>(length))
    {
        const float step = static_cast<float>(pi / static_cast<double>(length - fadeStart));
        for (long i = fadeStart; i < static_cast<long>(length); ++i)
            out[i] *= (std::cos(static_cast<float>(i - fadeStart + 1) * step) + 1.0f) * 0.5f;
    }

    if (gains.rows() == 0)
        return out;
    // With one row both ends use row 0, so the ramp is empty and the whole sweep gets that gain.
    const long last = gains.rows() > 1 ? 1 : 0;
    const long k0 = sweepIndexAt(gains(0, 0), length, logRange);
    const long k1 = sweepIndexAt(gains(last, 0), length, logRange);
    const double g0 = gains(0, 1), g1 = gains(last, 1);
    for (long i = 0; i < k0; ++i)
        out[i] *= static_cast<float>(g0);
    if (k1 > k0)
    {
        const double slope = (g1 - g0) / static_cast<double>(k1 - k0);
        for (long i = k0; i < k1; ++i)
            out[i] *= static_cast<float>(g0 + slope * static_cast<double>(i - k0));
    }
    // Starting at the larger index keeps samples from being scaled twice when the second frequency
    // lies below the first.
    for (long i = std::max(k0, k1); i < static_cast<long>(length); ++i)
        out[i] *= static_cast<float>(g1);
    return out;
}

FloatArray fir2firfir(const FloatArray& x, int n, int* start, int startLimit)
{
    if (n <= 0)
    {
        if (start)
            *start = 0;
        return FloatArray();
    }
    const FloatArray energy = x.square();
    // d is 0 for n of 1 or 2; the rising branch below is then not taken, so nothing divides by
    // zero.
    const int d = static_cast<int>(static_cast<float>(n) * 0.4f);
    FloatArray weights(n);
    for (int i = 0; i < n; ++i)
        weights[i] = i < d ? static_cast<float>(i) / static_cast<float>(d)
                           : static_cast<float>(n - i) / static_cast<float>(n - d);
    const FloatArray c = fftConvolution(energy, weights);
    Eigen::Index peak = 0;
    if (c.size() >= 2)
        c.maxCoeff(&peak);
    // The weight peaks at index d, so energy at x[j] scores highest at j + d, and going back 2d
    // puts it at index d of the result. With n = 10, d is 4: an impulse at x[100] peaks at 104,
    // first is 96, and it lands at out[4].
    long first = std::max<long>(0, static_cast<long>(peak) - 2L * d);
    if (startLimit > 0 && first > startLimit)
        first = startLimit;
    if (start)
        *start = static_cast<int>(first);

    FloatArray out = FloatArray::Zero(n);
    const long available = std::clamp<long>(static_cast<long>(x.size()) - first, 0, n);
    out.head(available) = x.segment(first, available);
    return out;
}

} // namespace Eigen_DSP
