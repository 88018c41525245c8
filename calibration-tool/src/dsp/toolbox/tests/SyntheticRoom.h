#pragma once

#include "dsp/toolbox/ImpulseSpectrum.h"
#include "dsp/toolbox/MinPhaseDesign.h"
#include "dsp/toolbox/SpectrumShaping.h"
#include "dsp/toolbox/ToolboxAlloc.h"
#include "dsp/toolbox/ToolboxTypes.h"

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

/** Impulse response (len samples at fs) of the synthetic room at one listening position. */
inline std::vector<float> roomResponse(int fs, int len, int seed)
{
    const int bins = fs + 1; // 0.5 Hz spacing
    std::vector<float> magnitude(bins);
    for (int k = 0; k < bins; ++k)
        magnitude[k] = static_cast<float>(std::sqrt(roomPower(0.5 * k, seed)));
    float* response = nullptr;
    std::vector<float> result;
    if (magn2minphase(magnitude.data(), bins, &response, &len) == OK)
        result.assign(response, response + len);
    otb_free(response);
    return result;
}

/** A realistic correction FIR of firLengthMs at rate fs: the minimum-phase design for two listening
    positions of the synthetic room against a flat target from 20 Hz to 20 kHz. */
inline std::vector<float> correctionFir(int fs, float firLengthMs, int seed = 0)
{
    auto first = roomResponse(fs, fs / 2, seed);
    auto second = roomResponse(fs, fs / 2, seed + 1);
    std::vector<float> fir;
    if (first.empty() || second.empty())
        return fir;
    targetParamS target;
    target.tgtBreakPoints = {{40.0f, 0.0f}, {15000.0f, 0.0f}};
    target.lowLimitHz = 20.0f;
    target.highLimitHz = 20000.0f;
    MinPhaseFilterSet filters{{static_cast<unsigned>(fs), nullptr}};
    float* imps[] = {first.data(), second.data()};
    if (designMinPhaseFilters(imps, 2, fs / 2, fs, &target, &filters, firLengthMs) == OK)
    {
        const Vector<float>* record = filters.begin()->second;
        fir.assign(record->items, record->items + record->size);
        otb_free(record->items);
        delete record;
    }
    return fir;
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

/** Adds, at delay, a band-limited first arrival followed 8 samples later by a stronger one: an
    excess-phase response whose zeros lie outside the unit circle. h must hold delay + 60 samples. */
inline void addExcessPhaseArrivals(std::vector<float>& h, int delay)
{
    for (int i = 0; i < 60; ++i)
    {
        const float pulse = std::exp(-i / 3.0f) * std::cos(0.9f * i);
        h[delay + i] += 0.6f * pulse;
        if (i + 8 < 60)
            h[delay + i + 8] += pulse;
    }
}

/** A flat target from 20 Hz to 20 kHz. */
inline targetParamS flatTarget()
{
    targetParamS target;
    target.tgtBreakPoints = {{40.0f, 0.0f}, {15000.0f, 0.0f}};
    target.lowLimitHz = 20.0f;
    target.highLimitHz = 20000.0f;
    return target;
}

} // namespace ovrintoolbox::refdata
