#pragma once

#include "dsp/toolbox/ImpulseSpectrum.h"
#include "dsp/toolbox/SpectrumShaping.h"
#include "dsp/toolbox/ToolboxAlloc.h"

#include <cmath>
#include <complex>
#include <vector>

namespace ovrintoolbox::refdata
{

/** Power response of a synthetic loudspeaker in a room at frequency f: a few low-frequency room
    modes (peaks and dips), a gentle high-frequency roll-off and a bass roll-off, seed-dependent. */
inline double roomPower(double f, int seed)
{
    struct Mode
    {
        double hz, q, gainDb;
    };
    const Mode modes[] = {
        {38.0 + 3 * seed, 6, 9}, {61.0 + 2 * seed, 8, -7}, {87.0 - seed, 5, 11}, {128.0 + 5 * seed, 9, 6},
        {176.0, 4, -5},          {240.0 + 7 * seed, 7, 4}, {410.0, 3, 3},        {1800.0, 1.5, -3},
        {6500.0, 1.2, 2.5}};
    double db = 0.0;
    for (const auto& m : modes)
    {
        const double x = (f / m.hz - m.hz / std::max(f, 1e-3)) * m.q;
        db += m.gainDb / (1.0 + x * x);
    }
    db -= 10.0 * std::log10(1.0 + std::pow(f / 18000.0, 4.0));
    db -= 10.0 * std::log10(1.0 + std::pow(30.0 / std::max(f, 1e-3), 4.0));
    return std::pow(10.0, db / 10.0);
}

/** A realistic minimum-phase correction FIR of taps samples at rate fs: the inverse of the room's
    magnitude, limited to +10 dB, made minimum phase and faded over its last 25 ms. */
inline std::vector<float> correctionFir(int fs, int taps, int seed = 0)
{
    const int bins = fs + 1; // 0.5 Hz spacing
    std::vector<float> magnitude(bins);
    for (int k = 0; k < bins; ++k)
    {
        const double gain = 1.0 / std::sqrt(roomPower(0.5 * k, seed));
        magnitude[k] = static_cast<float>(std::min(gain, std::pow(10.0, 10.0 / 20.0)));
    }
    float* fir = nullptr;
    std::vector<float> result;
    if (magn2minphase(magnitude.data(), bins, &fir, &taps) == OK)
    {
        applyHalfWindow(fir, taps, static_cast<int>(fs * 25 / 1000.0f + 0.5f));
        result.assign(fir, fir + taps);
    }
    otb_free(fir);
    return result;
}

/** Magnitude in dB of the transform of h (zero-padded to n) at bin k of n. */
inline std::vector<double> magnitudeDb(const std::vector<float>& h, int n)
{
    float* spectrum = nullptr;
    std::vector<double> db;
    std::vector<float> padded(h.begin(), h.begin() + std::min<size_t>(h.size(), n));
    if (imp2spectrum(padded.data(), static_cast<int>(padded.size()), &spectrum, n / 2 + 1, true, false) == OK)
        db.assign(spectrum, spectrum + n / 2 + 1);
    otb_free(spectrum);
    return db;
}

} // namespace ovrintoolbox::refdata
