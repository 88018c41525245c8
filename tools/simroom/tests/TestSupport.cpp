/*
 * Builds inputs for the simulated-room tests and measures what comes back. Settings and
 * one-channel signals go into a rendering; the result passes through spectrumOf, and a spectrum
 * worked out from it can return to samples through inverseSpectrum, which needs the same fftSize.
 * Peak, onset and lag are then read from plain sample spans. The functions share no state.
 */
#include "TestSupport.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace simroom::test
{

RoomSettings quietSettings(std::uint64_t seed, SpeakerLayout layout)
{
    // At -300 dBFS the noise has an amplitude of 1e-15 of full scale, far below the rounding of a
    // float sample near full scale.
    RoomSettings settings;
    settings.seed = seed;
    settings.layout = layout;
    settings.microphone.selfNoiseDbfs = -300.0;
    return settings;
}

int nextPowerOfTwo(std::size_t n)
{
    // An exact power is returned as it is, so 8 gives 8 and 9 gives 16; 0 and 1 both give 1.
    int p = 1;
    while (static_cast<std::size_t>(p) < n)
        p <<= 1;
    return p;
}

std::vector<std::complex<double>> spectrumOf(std::span<const float> x, int fftSize)
{
    std::vector<double> time(static_cast<std::size_t>(fftSize), 0.0);
    // An x longer than fftSize is cut off here, so callers size the transform from their longest
    // signal.
    std::copy_n(x.begin(), std::min<std::size_t>(x.size(), time.size()), time.begin());
    // The spectrum of real samples mirrors itself, so only bins 0 to fftSize / 2 are kept: 8
    // samples give 5 bins.
    std::vector<std::complex<double>> spectrum(static_cast<std::size_t>(fftSize / 2 + 1));
    // FFTW_ESTIMATE plans without touching the arrays, which is why the samples can be filled in
    // beforehand.
    fftw_plan plan = fftw_plan_dft_r2c_1d(fftSize, time.data(),
                                          reinterpret_cast<fftw_complex*>(spectrum.data()), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    return spectrum;
}

// The spectrum is taken by value because FFTW's complex-to-real transform overwrites its input.
std::vector<double> inverseSpectrum(std::vector<std::complex<double>> spectrum, int fftSize)
{
    std::vector<double> time(static_cast<std::size_t>(fftSize));
    fftw_plan plan = fftw_plan_dft_c2r_1d(fftSize, reinterpret_cast<fftw_complex*>(spectrum.data()),
                                          time.data(), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    // FFTW does not normalise: forward and back multiplies each sample by fftSize.
    for (double& v : time)
        v /= fftSize;
    return time;
}

std::size_t indexOfPeak(std::span<const double> x)
{
    return static_cast<std::size_t>(
        std::max_element(x.begin(), x.end(), [](double a, double b) { return std::abs(a) < std::abs(b); }) -
        x.begin());
}

std::size_t onsetIndex(std::span<const double> x, double fraction)
{
    // x must not be empty. With a fraction up to 1 the search always ends, at the peak at the
    // latest: a peak of -0.8 and 0.3 give a threshold of 0.24.
    const double threshold = fraction * std::abs(x[indexOfPeak(x)]);
    return static_cast<std::size_t>(
        std::find_if(x.begin(), x.end(), [threshold](double v) { return std::abs(v) >= threshold; }) -
        x.begin());
}

std::vector<std::vector<float>> onChannel(int numChannels, int channel, std::vector<float> signal)
{
    std::vector<std::vector<float>> played(static_cast<std::size_t>(numChannels));
    played[static_cast<std::size_t>(channel)] = std::move(signal);
    return played;
}

double crossCorrelationLag(std::span<const float> a, std::span<const float> b, std::size_t start,
                           std::size_t length, int maxLag)
{
    // The sums run one lag beyond maxLag on both sides, for the parabola below. With maxLag 10 the
    // window must start at 11 or later and leave 11 samples of b after it.
    if (start < static_cast<std::size_t>(maxLag) + 1 || start + length + maxLag + 1 > b.size() ||
        start + length > a.size())
        throw std::invalid_argument("cross-correlation window out of range");
    std::vector<double> correlation;
    for (int lag = -maxLag - 1; lag <= maxLag + 1; ++lag)
    {
        double sum = 0.0;
        for (std::size_t i = start; i < start + length; ++i)
            sum +=
                static_cast<double>(a[i]) * b[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + lag)];
        correlation.push_back(sum);
    }
    // The two outermost lags are left out of the search, so the best one has a neighbour on each
    // side.
    const auto best = static_cast<std::size_t>(
        std::max_element(correlation.begin() + 1, correlation.end() - 1) - correlation.begin());
    // Parabola through the peak and its neighbours.
    const double left = correlation[best - 1], centre = correlation[best], right = correlation[best + 1];
    // Neighbours 1 and 2 around a centre of 3 give 0.5 * -1 / -3, about 0.17 towards the larger
    // one. With maxLag 10, index 14 is lag 3, so the result is about 3.17.
    const double offset = 0.5 * (left - right) / (left - 2.0 * centre + right);
    return static_cast<double>(best) - (maxLag + 1) + offset;
}

} // namespace simroom::test
