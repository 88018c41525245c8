/*
 * Computes a slope for each data point, then evaluates cubic pieces that meet with those slopes,
 * so the curve does not overshoot monotone data. Call spline_pchip_set first and pass its slopes,
 * with the same points, to spline_pchip_val. Both check the points before computing and keep no
 * state between calls.
 */
#include "utils/interpolation/Pchip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
void checkPoints(const char* functionName, int n, const double* x)
{
    if (n < 2)
        throw InterpolationException(functionName, "Number of data points less than 2");
    // The negated comparison also rejects NaN, which a plain >= test would let through.
    for (int i = 1; i < n; ++i)
        if (!(x[i - 1] < x[i]))
            throw InterpolationException(functionName, "X array not strictly increasing");
}

bool sameSignNonZero(double a, double b)
{
    return (a > 0.0 && b > 0.0) || (a < 0.0 && b < 0.0);
}

bool oppositeSigns(double a, double b)
{
    return (a > 0.0 && b < 0.0) || (a < 0.0 && b > 0.0);
}

/** Three-point end slope, limited so that the end cubic stays monotone. */
double endSlope(double hNear, double hFar, double delNear, double delFar)
{
    const double hsum = hNear + hFar;
    // With both widths 1 and slopes 1 and 4 this gives 1.5 - 2 = -0.5, whose sign is wrong, so d
    // becomes 0; with slopes 1 and -5 it gives 4, which is cut to 3.
    double d = ((hNear + hsum) / hsum) * delNear - (hNear / hsum) * delFar;
    if (!sameSignNonZero(d, delNear))
        d = 0.0;
    else if (oppositeSigns(delNear, delFar) && std::abs(d) > std::abs(3.0 * delNear))
        d = 3.0 * delNear;
    return d;
}

/** The Hermite cubic on [x1, x2] evaluated at xe. */
double evaluateCubic(double x1, double x2, double f1, double f2, double d1, double d2, double xe)
{
    const double h = x2 - x1;
    const double delta = (f2 - f1) / h;
    const double e1 = (d1 - delta) / h;
    const double e2 = (d2 - delta) / h;
    const double c2 = -(2.0 * e1 + e2);
    const double c3 = (e1 + e2) / h;
    const double t = xe - x1;
    return f1 + t * (d1 + t * (c2 + t * c3));
}
} // namespace

void spline_pchip_set(int n, const double* x, const double* f, double* d)
{
    checkPoints("spline_pchip_set", n, x);

    double h1 = x[1] - x[0];
    double del1 = (f[1] - f[0]) / h1;
    if (n == 2)
    {
        d[0] = d[1] = del1;
        return;
    }

    double h2 = x[2] - x[1];
    double del2 = (f[2] - f[1]) / h2;
    d[0] = endSlope(h1, h2, del1, del2);

    for (int i = 1; i < n - 1; ++i)
    {
        if (i > 1)
        {
            h1 = h2;
            del1 = del2;
            h2 = x[i + 1] - x[i];
            del2 = (f[i + 1] - f[i]) / h2;
        }
        // Zero stays where the secants change sign or one is flat, so a peak in the data remains a
        // peak of the curve.
        d[i] = 0.0;
        if (sameSignNonZero(del1, del2))
        {
            // Weighted harmonic mean of the two secant slopes.
            const double hsum = h1 + h2;
            const double w1 = (hsum + h1) / (3.0 * hsum);
            const double w2 = (hsum + h2) / (3.0 * hsum);
            const double dmax = std::max(std::abs(del1), std::abs(del2));
            const double dmin = std::min(std::abs(del1), std::abs(del2));
            // Equal widths with secants 1 and 3 give weights of 0.5 and a slope of 1 / (0.5 / 3 +
            // 0.5) = 1.5.
            d[i] = dmin / (w1 * (del1 / dmax) + w2 * (del2 / dmax));
        }
    }

    // The arguments are mirrored because the last interval is the near one here.
    d[n - 1] = endSlope(h2, h1, del2, del1);
}

void spline_pchip_val(int n, const double* x, const double* f, const double* d, int ne, const double* xe,
                      double* fe)
{
    checkPoints("spline_pchip_val", n, x);
    if (ne < 1)
    {
        std::fputs("\nSPLINE_PCHIP_VAL - Fatal error!\n  Number of evaluation points less than 1.\n", stdout);
        return;
    }

    for (int j = 0; j < ne; ++j)
    {
        // Interval i holds x[i] <= xe < x[i+1]; points outside use the end intervals.
        const auto above = std::upper_bound(x, x + n, xe[j]);
        // A position below x[0] gives -1 and is raised to 0; one at x[n-1] gives n-1 and is
        // lowered to n-2, the last interval.
        const int i = std::clamp(static_cast<int>(above - x) - 1, 0, n - 2);
        fe[j] = evaluateCubic(x[i], x[i + 1], f[i], f[i + 1], d[i], d[i + 1], xe[j]);
    }
}
