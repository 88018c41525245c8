/*
 * Convolves each signal with the response of the same index and adds the products as spectra, so a
 * single inverse transform serves all channels. One FFT size, taken from the longest useful pair,
 * fits every channel, and the scratch buffers are reused between them. If no pair contributes, the
 * zeroed output is returned before any FFT is set up.
 */
#include "FftConvolution.h"

#include "Fftw.h"

#include <algorithm>

namespace simroom
{

std::vector<double> convolveAndSum(const std::vector<std::vector<float>>& signals,
                                   const std::vector<std::vector<float>>& responses, std::size_t outputLength)
{
    std::vector<double> output(outputLength, 0.0);
    const std::size_t numInputs = std::min(signals.size(), responses.size());
    auto isSilent = [](const std::vector<float>& s)
    {
        return std::all_of(s.begin(), s.end(), [](float v) { return v == 0.0f; });
    };

    // Later input samples never reach the first outputLength outputs; the FFT only has to be long
    // enough that the circular wrap stays clear of them.
    std::size_t longest = 0;
    // An empty response is excluded before the - 1 and an empty signal counts as silent. With
    // outputLength 100, a signal of 250 and a response of 30 need 100 + 30 - 1 = 129 samples, so
    // fftSize becomes 256.
    for (std::size_t c = 0; c < numInputs; ++c)
        if (!isSilent(signals[c]) && !responses[c].empty())
            longest = std::max(longest, std::min(signals[c].size(), outputLength) + responses[c].size() - 1);
    if (longest == 0 || outputLength == 0)
        return output;

    const int fftSize = fft::nextPowerOfTwo(std::max<std::size_t>(longest, 2));
    fft::RealFft<double> fft(fftSize);
    const auto bins = static_cast<std::size_t>(fft.getNumBins());
    auto time = fft::allocate<double>(static_cast<std::size_t>(fftSize));
    auto signalSpectrum = fft::allocate<std::complex<double>>(bins);
    auto responseSpectrum = fft::allocate<std::complex<double>>(bins);
    auto sum = fft::allocate<std::complex<double>>(bins);

    auto transform = [&](const std::vector<float>& data, std::size_t count, std::complex<double>* spectrum)
    {
        // The buffer still holds the previous input; clearing it also provides the zero padding
        // after count.
        std::fill(time.get(), time.get() + fftSize, 0.0);
        std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(count), time.get());
        fft.forward(time.get(), spectrum);
    };

    for (std::size_t c = 0; c < numInputs; ++c)
    {
        if (isSilent(signals[c]) || responses[c].empty())
            continue;
        transform(signals[c], std::min(signals[c].size(), outputLength), signalSpectrum.get());
        transform(responses[c], responses[c].size(), responseSpectrum.get());
        for (std::size_t k = 0; k < bins; ++k)
            sum[k] += signalSpectrum[k] * responseSpectrum[k];
    }
    fft.inverse(sum.get(), time.get());
    // A longer output keeps its zeros past fftSize, where no convolution has samples left.
    const std::size_t valid = std::min(outputLength, static_cast<std::size_t>(fftSize));
    for (std::size_t i = 0; i < valid; ++i)
        output[i] = time[i] / fftSize;
    return output;
}

} // namespace simroom
