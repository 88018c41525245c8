#pragma once

// Second-order sections in double precision for building test signals in closed form: direct form
// I, and bilinear-transform designs as scipy.signal.butter gives them.

#include <cmath>
#include <numbers>
#include <vector>

namespace referencesections
{
/** One second-order section (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2). */
struct Section
{
    double b0, b1, b2, a1, a2;

    /** Filters x in place, from a zero state. */
    void run(std::vector<double>& x) const
    {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (auto& v : x)
        {
            const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = y;
            v = y;
        }
    }
};

// K = tan(pi f / fs).
inline Section highPass2(double f, double fs, double q)
{
    const double k = std::tan(std::numbers::pi * f / fs);
    const double n = 1.0 / (1.0 + k / q + k * k);
    return {n, -2.0 * n, n, 2.0 * (k * k - 1.0) * n, (1.0 - k / q + k * k) * n};
}

inline Section lowPass2(double f, double fs, double q)
{
    const double k = std::tan(std::numbers::pi * f / fs);
    const double n = 1.0 / (1.0 + k / q + k * k);
    return {k * k * n, 2.0 * k * k * n, k * k * n, 2.0 * (k * k - 1.0) * n, (1.0 - k / q + k * k) * n};
}

/** First-order all-pass (c + z^-1) / (1 + c z^-1) whose phase passes -90 degrees at f. */
inline Section allPass1(double f, double fs)
{
    const double k = std::tan(std::numbers::pi * f / fs);
    const double c = (k - 1.0) / (k + 1.0);
    return {c, 1.0, 0.0, c, 0.0};
}
} // namespace referencesections
