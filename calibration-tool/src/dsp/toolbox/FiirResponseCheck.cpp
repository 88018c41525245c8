#include "dsp/toolbox/FiirResponseCheck.h"

#include "dsp/toolbox/ArrayHelpers.h"
#include "dsp/toolbox/FftPlans.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <new>
#include <vector>

namespace ovrintoolbox
{

std::optional<double> fiirResponseErrorDb(const float* fir, int firLength, const float* response,
                                          int responseLength)
{
    if (fir == nullptr || response == nullptr || firLength < 1 || responseLength < 1)
        return std::nullopt;
    double error = 0.0, energy = 0.0;
    const int length = std::max(firLength, responseLength);
    for (int i = 0; i < length; ++i)
    {
        const double f = i < firLength ? fir[i] : 0.0;
        const double r = i < responseLength ? response[i] : 0.0;
        if (!std::isfinite(r))
            return std::numeric_limits<double>::infinity();
        error += (r - f) * (r - f);
        energy += f * f;
    }
    if (!(energy > 0.0))
        return std::nullopt;
    return 10.0 * std::log10(std::max(error / energy, 1e-300));
}

namespace
{
constexpr double bandsPerOctave = 24.0;
constexpr double halfBandOctaves = 1.0 / 12.0;

/** The band levels in dB of count samples of x over the transform fft, at the centres. */
bool bandLevelsDb(const float* x, int count, const RealFftDouble& fft, int fs,
                  const std::vector<double>& centres, std::vector<double>& levels)
{
    const int n = fft.size();
    FftBuffer<double> time(static_cast<size_t>(n));
    FftBuffer<std::complex<double>> spectrum(static_cast<size_t>(fft.bins()));
    if (!time || !spectrum)
        return false;
    std::fill(time.get(), time.get() + n, 0.0);
    std::copy(x, x + std::min(count, n), time.get());
    fft.forward(time.get(), spectrum.get());
    const double binHz = static_cast<double>(fs) / n;
    const double edge = std::exp2(halfBandOctaves);
    levels.resize(centres.size());
    for (size_t b = 0; b < centres.size(); ++b)
    {
        const int first = static_cast<int>(std::ceil(centres[b] / edge / binHz));
        const int last = std::min(fft.bins() - 1, static_cast<int>(std::floor(centres[b] * edge / binHz)));
        double sum = 0.0;
        int used = 0;
        for (int k = first; k <= last; ++k, ++used)
            sum += std::norm(spectrum[static_cast<size_t>(k)]);
        if (used == 0)
        {
            sum = std::norm(spectrum[static_cast<size_t>(std::lround(centres[b] / binHz))]);
            used = 1;
        }
        levels[b] = 10.0 * std::log10(std::max(sum / used, 1e-300));
    }
    return true;
}
} // namespace

std::optional<FiirBandDeviation> fiirBandDeviationDb(const float* fir, int firLength, const float* response,
                                                     int responseLength, int fs)
{
    if (fir == nullptr || response == nullptr || firLength < 8 || responseLength < 8 ||
        !isSupportedSampleRate(fs))
        return std::nullopt;
    for (int i = 0; i < responseLength; ++i)
        if (!std::isfinite(response[i]))
            return FiirBandDeviation{std::numeric_limits<double>::infinity(), 0.0};

    const int n = nextFftSize(std::max({firLength, responseLength, fs}));
    if (n <= 0)
        return std::nullopt;
    const RealFftDouble fft(n);
    if (!fft.valid())
        return std::nullopt;

    std::vector<double> centres, expected, actual;
    try
    {
        const double highest = std::min(fiirBandHighestHz, 0.5 * fs / std::exp2(halfBandOctaves));
        for (int b = 0;; ++b)
        {
            const double centre = fiirBandLowestHz * std::exp2(b / bandsPerOctave);
            if (centre > highest * (1.0 + 1e-9))
                break;
            centres.push_back(centre);
        }
        if (!bandLevelsDb(fir, firLength, fft, fs, centres, expected) ||
            !bandLevelsDb(response, responseLength, fft, fs, centres, actual))
            return std::nullopt;
    }
    catch (const std::bad_alloc&)
    {
        return std::nullopt;
    }
    const double floorDb = *std::max_element(expected.begin(), expected.end()) - fiirBandFloorBelowLoudestDb;
    FiirBandDeviation worst;
    for (size_t b = 0; b < centres.size(); ++b)
        if (const double d = std::fabs(std::max(actual[b], floorDb) - std::max(expected[b], floorDb));
            d > worst.deviationDb)
            worst = {d, centres[b]};
    return worst;
}

} // namespace ovrintoolbox
