/*
 * Measures how far a converted filter's impulse response lies from the FIR it stands for, once as
 * error energy over time and once as smoothed levels over frequency. For the second, fiirDeparture
 * checks the input and has bandLevels choose one transform and one grid of centres, so that both
 * signals are compared bin for bin. It then reduces the two level lists to the worst deviation per
 * region and a mean offset, and fiirBandDeviationDb passes on one figure of that result. No state
 * outlives a call: an empty optional means nothing could be measured, an infinite figure that the
 * response was not finite.
 */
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
    // Written as a negation so that a NaN energy ends here too, along with the silent FIR that
    // would divide by zero.
    if (!(energy > 0.0))
        return std::nullopt;
    // The floor keeps the logarithm finite when both signals agree exactly. An all-zero response
    // has an error equal to the FIR's energy and gives 0 dB; an error of a tenth of that energy
    // gives -10 dB.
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
    // About 1.0595, so the band at 1000 Hz runs from about 944 to 1059 Hz. Bands are a sixth of an
    // octave wide on centres 1/24 octave apart, so neighbours overlap and share bins.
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
        // A low band can fall between two bins. With bins 1 Hz apart, the one centred at 5.45 Hz
        // spans about 5.15 to 5.78 Hz and holds none, so the nearest bin, 5, stands in and the
        // division below never meets zero.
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

namespace
{
/** The band levels of the FIR and of the response at centres 1/24 octave apart on the grid through
    fiirBandLowestHz, from the first centre at or above lowestHz to fiirBandHighestHz (or the last
    whose band ends below Nyquist). False for a transform or memory that could not be had. */
bool bandLevels(const float* fir, int firLength, const float* response, int responseLength, int fs,
                double lowestHz, std::vector<double>& centres, std::vector<double>& expected,
                std::vector<double>& actual)
{
    // Including fs in the maximum makes the transform last at least a second however short the
    // signals are, which keeps the bins fine enough for the low bands.
    const int n = nextFftSize(std::max({firLength, responseLength, fs}));
    if (n <= 0)
        return false;
    const RealFftDouble fft(n);
    if (!fft.valid())
        return false;
    try
    {
        const double highest = std::min(fiirBandHighestHz, 0.5 * fs / std::exp2(halfBandOctaves));
        // Negative below fiirBandLowestHz: 20 Hz gives -24, and 30 Hz gives -9, a centre near 30.8
        // Hz. The small subtraction keeps rounding from skipping a centre that lies exactly on
        // lowestHz.
        const int firstBand =
            static_cast<int>(std::ceil(bandsPerOctave * std::log2(lowestHz / fiirBandLowestHz) - 1e-9));
        for (int b = firstBand;; ++b)
        {
            const double centre = fiirBandLowestHz * std::exp2(b / bandsPerOctave);
            if (centre > highest * (1.0 + 1e-9))
                break;
            centres.push_back(centre);
        }
        return !centres.empty() && bandLevelsDb(fir, firLength, fft, fs, centres, expected) &&
               bandLevelsDb(response, responseLength, fft, fs, centres, actual);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

bool usableInput(const float* fir, int firLength, const float* response, int responseLength, int fs)
{
    return fir != nullptr && response != nullptr && firLength >= 8 && responseLength >= 8 &&
           isSupportedSampleRate(fs);
}

bool allFinite(const float* x, int count)
{
    return std::all_of(x, x + count, [](float v) { return std::isfinite(v); });
}

/** The octave of the low band, or the upper band, that holds a centre; nothing below fiirBandLowestHz. */
FiirBandDeviation* regionOf(FiirDeparture& departure, double centreHz)
{
    // The nudge puts a centre that rounding left just under an edge into the region above it, so
    // 80 Hz counts to the octave from 80 Hz.
    const double centre = centreHz * (1.0 + 1e-9);
    if (centre < fiirLowOctaveEdgesHz[0])
        return nullptr;
    for (int o = 0; o < fiirLowOctaves; ++o)
        if (centre < fiirLowOctaveEdgesHz[static_cast<size_t>(o) + 1])
            return &departure.lowOctaves[static_cast<size_t>(o)];
    return &departure.upperBand;
}
} // namespace

std::optional<FiirBandDeviation> fiirBandDeviationDb(const float* fir, int firLength, const float* response,
                                                     int responseLength, int fs)
{
    const auto departure = fiirDeparture(fir, firLength, response, responseLength, fs, fiirBandLowestHz);
    if (!departure)
        return std::nullopt;
    return departure->band;
}

std::optional<FiirDeparture> fiirDeparture(const float* fir, int firLength, const float* response,
                                           int responseLength, int fs, double lowestHz)
{
    if (!usableInput(fir, firLength, response, responseLength, fs) || !(lowestHz > 0.0))
        return std::nullopt;
    constexpr double infinite = std::numeric_limits<double>::infinity();
    // Has to come before the level comparisons: a NaN level fails every greater-than test below
    // and would leave the deviations at zero, as if the filter matched perfectly.
    if (!allFinite(response, responseLength))
    {
        const FiirBandDeviation everywhere{infinite, 0.0};
        FiirDeparture departure{everywhere, everywhere, everywhere, {}, infinite};
        // The empty braces above leave the octaves at zero deviation, so they need filling as
        // well.
        departure.lowOctaves.fill(everywhere);
        return departure;
    }

    std::vector<double> centres, expected, actual;
    // The smaller of the two limits keeps the band from fiirBandLowestHz fully measured even when
    // lowestHz is higher: 60 Hz still starts at 40 Hz.
    if (!bandLevels(fir, firLength, response, responseLength, fs, std::min(lowestHz, fiirBandLowestHz),
                    centres, expected, actual))
        return std::nullopt;
    // The list cannot be empty here, as bandLevels fails when it finds no centre. The floor
    // follows the FIR alone, so a loud filter cannot raise it and hide its own departure.
    const double floorDb = *std::max_element(expected.begin(), expected.end()) - fiirBandFloorBelowLoudestDb;
    FiirDeparture departure;
    double offsetSum = 0.0;
    int offsetBands = 0;
    for (size_t b = 0; b < centres.size(); ++b)
    {
        // Both levels are raised to the floor first. With the floor at -30 dB, a FIR band at -50
        // dB against a filter at -33 dB counts as 0 dB, but against a filter at -24 dB as 6 dB.
        const double signedDb = std::max(actual[b], floorDb) - std::max(expected[b], floorDb);
        const FiirBandDeviation here{std::fabs(signedDb), centres[b]};
        auto& worst = centres[b] < fiirBandLowestHz * (1.0 - 1e-9) ? departure.bassBand : departure.band;
        if (here.deviationDb > worst.deviationDb)
            worst = here;
        if (auto* region = regionOf(departure, centres[b]); region != nullptr && here.deviationDb > region->deviationDb)
            *region = here;
        // Bands where the FIR lies at the floor are left out of the mean; their differences are
        // mostly clamped away and would pull a real offset towards zero.
        if (expected[b] > floorDb)
        {
            offsetSum += signedDb;
            ++offsetBands;
        }
    }
    departure.offsetDb = offsetBands > 0 ? offsetSum / offsetBands : 0.0;
    return departure;
}

} // namespace ovrintoolbox
