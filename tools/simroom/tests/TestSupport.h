#pragma once

#include "simroom/RoomSettings.h"

#include <complex>
#include <span>
#include <vector>

namespace simroom::test
{

/** Settings of a quiet, exactly linear room: no self-noise, nothing dropped, clocks agree. */
RoomSettings quietSettings(std::uint64_t seed, SpeakerLayout layout = SpeakerLayout::Surround51);

/** Spectrum of x zero-padded to fftSize (double-precision FFTW, the test's own plan). */
std::vector<std::complex<double>> spectrumOf(std::span<const float> x, int fftSize);

/** Inverse of spectrumOf: fftSize real samples. */
std::vector<double> inverseSpectrum(std::vector<std::complex<double>> spectrum, int fftSize);

int nextPowerOfTwo(std::size_t n);

/** Index of the sample with the largest magnitude. */
std::size_t indexOfPeak(std::span<const double> x);

/** Index of the first sample whose magnitude reaches `fraction` of the largest magnitude. The
    default, about 10 dB below the peak, lies above the sidelobes (-13 dB) that band-limiting
    leaves before a sharp direct sound, and below its peak, which the loudspeaker's and
    microphone's treble roll-offs delay by some microseconds. */
std::size_t onsetIndex(std::span<const double> x, double fraction = 0.3);

/** Played signals with `signal` on channel `channel` of `numChannels`, the others empty. */
std::vector<std::vector<float>> onChannel(int numChannels, int channel, std::vector<float> signal);

/** Lag (in samples, with sub-sample precision) at which b best matches a over the window
    [start, start + length): b[i + lag] ~ a[i]. Searches lags within +-maxLag. */
double crossCorrelationLag(std::span<const float> a, std::span<const float> b, std::size_t start,
                           std::size_t length, int maxLag);

} // namespace simroom::test
