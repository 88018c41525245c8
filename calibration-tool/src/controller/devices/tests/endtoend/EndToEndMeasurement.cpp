/*
 * Measures how far a stored response strays in level from the true one. The truth is first shifted
 * by the lag at which the two correlate best, so that both cover the same stretch of time, and
 * their smoothed spectra are then compared on a logarithmic frequency grid.
 */
#include "controller/devices/tests/endtoend/EndToEndMeasurement.h"

#include <fftw3.h>

#include <algorithm>
#include <complex>

namespace endtoend
{
long correlationLag(const std::vector<double>& measured, const std::vector<float>& truth)
{
    // At least the sum of both lengths, so that no two lags share a bin: lengths 3 and 4 give 8.
    int n = 1;
    while (n < int(measured.size() + truth.size()))
        n <<= 1;
    std::vector<double> a(std::size_t(n), 0.0), b(std::size_t(n), 0.0), c(std::size_t(n), 0.0);
    std::copy(measured.begin(), measured.end(), a.begin());
    std::copy(truth.begin(), truth.end(), b.begin());
    std::vector<std::complex<double>> fa(std::size_t(n / 2 + 1)), fb(fa.size());
    const auto forward = [n](std::vector<double>& in, std::vector<std::complex<double>>& out)
    {
        // FFTW_ESTIMATE plans without touching the arrays; a measuring planner would overwrite the
        // input already filled in.
        auto* plan =
            fftw_plan_dft_r2c_1d(n, in.data(), reinterpret_cast<fftw_complex*>(out.data()), FFTW_ESTIMATE);
        fftw_execute(plan);
        fftw_destroy_plan(plan);
    };
    forward(a, fa);
    forward(b, fb);
    // Conjugating the measured side makes a positive lag mean that the truth comes later. The
    // inverse transform is left unscaled, which does not move the peak.
    for (std::size_t k = 0; k < fa.size(); ++k)
        fa[k] = std::conj(fa[k]) * fb[k];
    auto* plan = fftw_plan_dft_c2r_1d(n, reinterpret_cast<fftw_complex*>(fa.data()), c.data(), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    const auto peak = std::max_element(c.begin(), c.end()) - c.begin();
    // Negative lags sit in the upper half: with n = 8, a peak at 6 is lag -2.
    return peak < n / 2 ? long(peak) : long(peak) - n;
}

double worstLevelDifference(const ovrin::ChannelMeasurement& record, const std::vector<float>& truth,
                            double highestHz, double& atHz)
{
    std::vector<double> measured(std::size_t(record.impresp.size));
    for (std::size_t n = 0; n < measured.size(); ++n)
        measured[n] = double(record.impresp.items[n]) * record.gain;
    const auto lag = correlationLag(measured, truth);
    std::vector<double> aligned(measured.size(), 0.0);
    for (std::size_t n = 0; n < aligned.size(); ++n)
        if (const long t = long(n) + lag; t >= 0 && t < long(truth.size()))
            aligned[n] = truth[std::size_t(t)];
    const auto measuredBins = measurementtest::spectrum(measured);
    const auto trueBins = measurementtest::spectrum(aligned);
    const auto step = std::pow(2.0, 1.0 / 48.0);
    double highest = -1e300;
    for (double hz = 30.0; hz <= highestHz; hz *= step)
        highest = std::max(highest, measurementtest::smoothedDb(trueBins, hz));
    double worst = 0.0;
    for (double hz = 30.0; hz <= highestHz; hz *= step)
    {
        // Deep notches and band edges would otherwise dominate the result.
        if (measurementtest::smoothedDb(trueBins, hz) < highest - 30.0)
            continue;
        const double difference =
            measurementtest::smoothedDb(measuredBins, hz) - measurementtest::smoothedDb(trueBins, hz);
        // Compared by magnitude but kept with its sign, positive where the measurement is louder;
        // atHz stays untouched if no difference exceeds zero.
        if (std::fabs(difference) > std::fabs(worst))
        {
            worst = difference;
            atHz = hz;
        }
    }
    return worst;
}
} // namespace endtoend
