/*
 * Turns a real signal into power per FFT bin, averages those bins into bands in dB, and fits a
 * straight line to levels over log2 of frequency. The n passed to the band step must be the one
 * used for the transform, because the bin width is derived from it. No state is kept between
 * calls.
 */
#include "IndependentSpectra.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <stdexcept>

namespace independent
{
namespace
{
// Memory from fftw_malloc must go back through fftw_free, not delete.
struct FftwFree
{
    void operator()(void* p) const { fftw_free(p); }
};
struct PlanDestroy
{
    void operator()(fftw_plan_s* p) const { fftw_destroy_plan(p); }
};
} // namespace

std::vector<double> powerSpectrum(const std::vector<float>& x, int n)
{
    if (n < static_cast<int>(x.size()) || n < 2)
        throw std::invalid_argument("transform shorter than the signal");
    std::unique_ptr<double, FftwFree> in(static_cast<double*>(fftw_malloc(sizeof(double) * n)));
    std::unique_ptr<fftw_complex, FftwFree> out(
        static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (n / 2 + 1))));
    std::unique_ptr<fftw_plan_s, PlanDestroy> plan(
        fftw_plan_dft_r2c_1d(n, in.get(), out.get(), FFTW_ESTIMATE));
    // Filled only after planning, since FFTW planning flags other than FFTW_ESTIMATE overwrite the
    // arrays.
    std::fill(in.get(), in.get() + n, 0.0);
    std::copy(x.begin(), x.end(), in.get());
    fftw_execute(plan.get());
    std::vector<double> power(static_cast<size_t>(n / 2 + 1));
    for (int k = 0; k <= n / 2; ++k)
        power[static_cast<size_t>(k)] = out.get()[k][0] * out.get()[k][0] + out.get()[k][1] * out.get()[k][1];
    return power;
}

std::vector<double> bandLevelsDb(const std::vector<double>& power, int n, double fs,
                                 const std::vector<double>& centresHz, double octaveFraction)
{
    std::vector<double> levels;
    levels.reserve(centresHz.size());
    const double binHz = fs / n;
    const double half = std::exp2(octaveFraction / 2.0);
    for (const double centre : centresHz)
    {
        // Rounding inwards keeps only bins inside the band: with 1 Hz bins, a third octave around
        // 1000 Hz spans 890.9 to 1122.5 Hz, so bins 891 to 1122.
        const auto first = static_cast<size_t>(std::ceil(centre / half / binHz));
        const auto last = std::min(power.size() - 1, static_cast<size_t>(std::floor(centre * half / binHz)));
        double sum = 0.0;
        size_t count = 0;
        for (size_t k = first; k <= last; ++k, ++count)
            sum += power[k];
        // The 1e-30 floor keeps log10 finite for silence and also gives -300 dB.
        levels.push_back(count > 0 ? 10.0 * std::log10(std::max(sum / count, 1e-30)) : -300.0);
    }
    return levels;
}

std::vector<double> logGrid(double lowHz, double highHz, int pointsPerOctave)
{
    std::vector<double> grid;
    for (int i = 0;; ++i)
    {
        // Computed from i each time, so rounding errors don't accumulate.
        const double f = lowHz * std::exp2(static_cast<double>(i) / pointsPerOctave);
        // The tolerance keeps highHz itself when rounding lands just above it.
        if (f > highHz * (1.0 + 1e-12))
            break;
        grid.push_back(f);
    }
    return grid;
}

double autoTargetTiltDb(double frequencyHz)
{
    // About 2.49 dB at 20 Hz, crossing zero near 632 Hz.
    return 0.25 * std::log2(1000.0) - 0.5 * std::log2(frequencyHz / 20.0);
}

double slopePerOctave(const std::vector<double>& frequenciesHz, const std::vector<double>& levelsDb)
{
    double meanX = 0.0, meanY = 0.0;
    const auto count = static_cast<double>(frequenciesHz.size());
    for (size_t i = 0; i < frequenciesHz.size(); ++i)
    {
        meanX += std::log2(frequenciesHz[i]) / count;
        meanY += levelsDb[i] / count;
    }
    double covariance = 0.0, variance = 0.0;
    for (size_t i = 0; i < frequenciesHz.size(); ++i)
    {
        const double dx = std::log2(frequenciesHz[i]) - meanX;
        covariance += dx * (levelsDb[i] - meanY);
        variance += dx * dx;
    }
    // Needs at least two different frequencies, otherwise the variance is zero.
    return covariance / variance;
}

} // namespace independent
