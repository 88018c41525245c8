#pragma once

// A subwoofer's FIR built in closed form for the conversion tests: a unit impulse at tap 100 through
// a 4th-order Butterworth low-pass at 120 Hz and high-pass at 50 Hz (its main part, within the FIR
// taps), plus its band below 40 Hz as noise (a fixed linear congruential sequence) between 12 and
// 32 Hz (a 2nd-order high-pass and an 8th-order low-pass, run forwards and backwards), in the taps
// from tailStart to tailEnd with raised-cosine edges of 100 ms.
#include "ReferenceSections.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace subwooferfir
{
struct Layout
{
    int rate = 48000;
    int length = 24000;
    int tailStart = 1000;
    int tailEnd = 24000;
    /** The band below 40 Hz's energy against the main part's, in dB. */
    double bandBelow40Db = -15.0;
};

inline std::vector<float> make(const Layout& layout)
{
    using namespace referencesections;
    const double fs = layout.rate;
    const int taper = layout.rate / 10;
    std::vector<double> main(static_cast<size_t>(layout.length), 0.0);
    main[100] = 1.0;
    for (const double q : {0.5411961, 1.3065630}) // 4th-order Butterworth
    {
        lowPass2(120.0, fs, q).run(main);
        highPass2(50.0, fs, q).run(main);
    }
    std::vector<double> noise(static_cast<size_t>(layout.length + 2 * taper), 0.0);
    std::uint32_t state = 12345u;
    for (auto& v : noise)
    {
        state = state * 1664525u + 1013904223u;
        v = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
    }
    for (int pass = 0; pass < 2; ++pass)
    {
        for (const double q : {0.5097956, 0.6013449, 0.8999762, 2.5629154}) // 8th-order Butterworth
            lowPass2(32.0, fs, q).run(noise);
        highPass2(12.0, fs, std::sqrt(0.5)).run(noise);
        std::reverse(noise.begin(), noise.end());
    }
    std::vector<double> band(main.size(), 0.0);
    double mainEnergy = 0.0, bandEnergy = 0.0;
    for (int i = layout.tailStart; i < layout.tailEnd; ++i)
    {
        const int fromEdge = std::min(i - layout.tailStart, layout.tailEnd - 1 - i);
        const double w = fromEdge >= taper ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * fromEdge / taper);
        band[static_cast<size_t>(i)] = noise[static_cast<size_t>(i + taper)] * w;
        bandEnergy += band[static_cast<size_t>(i)] * band[static_cast<size_t>(i)];
    }
    for (const double v : main)
        mainEnergy += v * v;
    const double scale = std::sqrt(std::pow(10.0, layout.bandBelow40Db / 10.0) * mainEnergy / bandEnergy);
    std::vector<float> fir(main.size());
    for (size_t i = 0; i < fir.size(); ++i)
        fir[i] = static_cast<float>(main[i] + scale * band[i]);
    return fir;
}
} // namespace subwooferfir
