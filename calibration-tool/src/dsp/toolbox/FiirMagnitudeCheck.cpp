/*
 * Measures how far a response departs from a filter's magnitude, as the largest level difference
 * in dB over 1/24-octave bands. fiirMagnitudeDeviationDb chooses one transform length and one set
 * of band centres for both signals, lets bandLevels turn each into band levels, and compares them
 * above a common floor. An empty result means that no comparison could be made, while infinity
 * means that the response holds a sample that is not finite.
 */
#include "dsp/toolbox/FiirMagnitudeCheck.h"

#include "dsp/toolbox/ArrayHelpers.h"
#include "dsp/toolbox/FftPlans.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

namespace ovrintoolbox
{

namespace
{
constexpr double bandsPerOctave = 24.0;
constexpr double floorBelowLoudestDb = 60.0;

/** 1/24-octave levels in dB of count samples over a transform of n, at the band centres. */
bool bandLevels(const float* x, int count, const RealFftDouble& fft, int fs,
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
    const double halfBand = std::exp2(1.0 / (2.0 * bandsPerOctave));
    levels.resize(centres.size());
    for (size_t b = 0; b < centres.size(); ++b)
    {
        // Takes the bins whose frequencies lie inside the band. With bins 1 Hz apart, a centre of
        // 1000 Hz spans about 985.7 to 1014.5 Hz, so bins 986 to 1014 are averaged.
        const int first = static_cast<int>(std::ceil(centres[b] / halfBand / binHz));
        const int last =
            std::min(fft.bins() - 1, static_cast<int>(std::floor(centres[b] * halfBand / binHz)));
        double sum = 0.0;
        int used = 0;
        for (int k = first; k <= last; ++k, ++used)
            sum += std::norm(spectrum[static_cast<size_t>(k)]);
        // A band that falls between two bins takes the bin nearest its centre, which also avoids
        // dividing by zero.
        if (used == 0)
        {
            sum = std::norm(spectrum[static_cast<size_t>(std::lround(centres[b] / binHz))]);
            used = 1;
        }
        // The mean is a power, hence the factor 10. The lower limit turns silence into -3000 dB
        // instead of minus infinity.
        levels[b] = 10.0 * std::log10(std::max(sum / used, 1e-300));
    }
    return true;
}
} // namespace

std::optional<double> fiirMagnitudeDeviationDb(const float* fir, int firLength, const float* response,
                                               int responseLength, int fs)
{
    if (fir == nullptr || response == nullptr || firLength < 8 || responseLength < 8 ||
        !isSupportedSampleRate(fs))
        return std::nullopt;
    // Needed because the std::max at the end keeps its first argument when the second is NaN: a
    // response with a NaN could otherwise come out as 0 dB deviation.
    for (int i = 0; i < responseLength; ++i)
        if (!std::isfinite(response[i]))
            return std::numeric_limits<double>::infinity();

    // Bins no wider than the narrowest band (at the lowest centre), and room for both signals.
    const double narrowest =
        fiirCheckLowestHz * (std::exp2(0.5 / bandsPerOctave) - std::exp2(-0.5 / bandsPerOctave));
    const int n = nextFftSize(std::max({firLength, responseLength, static_cast<int>(fs / narrowest) + 1}));
    if (n <= 0)
        return std::nullopt;
    const RealFftDouble fft(n);
    if (!fft.valid())
        return std::nullopt;

    std::vector<double> centres, expected, actual;
    try
    {
        // Keeps the upper edge of the top band within half the sample rate: for 48000 Hz the
        // second term is about 23656 Hz.
        const double highest = std::min(fiirCheckHighestHz, 0.5 * fs / std::exp2(0.5 / bandsPerOctave));
        for (int b = 0;; ++b)
        {
            // Computed from the index each time so that rounding errors do not build up; the small
            // tolerance below keeps a centre that lands on the limit.
            const double centre = fiirCheckLowestHz * std::exp2(b / bandsPerOctave);
            if (centre > highest * (1.0 + 1e-9))
                break;
            centres.push_back(centre);
        }
        if (!bandLevels(fir, firLength, fft, fs, centres, expected) ||
            !bandLevels(response, responseLength, fft, fs, centres, actual))
            return std::nullopt;
    }
    catch (const std::bad_alloc&)
    {
        return std::nullopt;
    }
    // The floor follows the filter's loudest band, not the response's. If that band is at 0 dB,
    // levels of -80 and -70 both become -60 and count as equal, while -80 against -50 counts as 10
    // dB. Levels are not aligned first, so a plain gain difference counts as deviation.
    const double floorDb = *std::max_element(expected.begin(), expected.end()) - floorBelowLoudestDb;
    double deviationDb = 0.0;
    for (size_t b = 0; b < centres.size(); ++b)
        deviationDb =
            std::max(deviationDb, std::fabs(std::max(actual[b], floorDb) - std::max(expected[b], floorDb)));
    return deviationDb;
}

} // namespace ovrintoolbox
