#include "dsp/toolbox/Pchip.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ovrintoolbox
{
namespace
{
int signProduct(double a, double b)
{
    const int sa = (a > 0) - (a < 0);
    const int sb = (b > 0) - (b < 0);
    return sa * sb;
}

bool validData(int n, const double* x)
{
    if (n < 2 || x == nullptr)
        return false;
    for (int i = 1; i < n; ++i)
        if (!(x[i] > x[i - 1]))
            return false;
    return true;
}

// Three-point end slope, kept shape-preserving.
double endSlope(double h1, double h2, double del1, double del2)
{
    const double hsum = h1 + h2;
    double d = (h1 + hsum) / hsum * del1 - h1 / hsum * del2;
    if (signProduct(d, del1) <= 0)
        d = 0.0;
    else if (signProduct(del1, del2) < 0 && std::fabs(d) > std::fabs(3.0 * del1))
        d = 3.0 * del1;
    return d;
}
} // namespace

bool pchipSlopes(int n, const double* x, const double* f, double* d)
{
    if (!validData(n, x) || f == nullptr || d == nullptr)
        return false;
    const double h0 = x[1] - x[0];
    const double del0 = (f[1] - f[0]) / h0;
    if (n == 2)
    {
        d[0] = d[1] = del0;
        return true;
    }
    d[0] = endSlope(h0, x[2] - x[1], del0, (f[2] - f[1]) / (x[2] - x[1]));
    for (int i = 1; i < n - 1; ++i)
    {
        const double h1 = x[i] - x[i - 1], h2 = x[i + 1] - x[i];
        const double del1 = (f[i] - f[i - 1]) / h1, del2 = (f[i + 1] - f[i]) / h2;
        d[i] = 0.0;
        if (signProduct(del1, del2) > 0)
        {
            // Weighted harmonic mean of the two secants.
            const double hsum = h1 + h2;
            const double w1 = (hsum + h1) / (3.0 * hsum), w2 = (hsum + h2) / (3.0 * hsum);
            const double dmax = std::max(std::fabs(del1), std::fabs(del2));
            const double dmin = std::min(std::fabs(del1), std::fabs(del2));
            d[i] = dmin / (w1 * (del1 / dmax) + w2 * (del2 / dmax));
        }
    }
    const double hl = x[n - 1] - x[n - 2], hp = x[n - 2] - x[n - 3];
    d[n - 1] = endSlope(hl, hp, (f[n - 1] - f[n - 2]) / hl, (f[n - 2] - f[n - 3]) / hp);
    return true;
}

bool pchipEvaluate(int n, const double* x, const double* f, const double* d, int ne, const double* xe,
                   double* fe)
{
    if (!validData(n, x) || f == nullptr || d == nullptr || ne < 1 || xe == nullptr || fe == nullptr)
        return false;
    for (int j = 0; j < ne; ++j)
    {
        const double at = xe[j];
        const int upper = static_cast<int>(std::upper_bound(x, x + n, at) - x);
        const int i = std::clamp(upper - 1, 0, n - 2);
        const double h = x[i + 1] - x[i];
        const double delta = (f[i + 1] - f[i]) / h;
        const double del1 = (d[i] - delta) / h, del2 = (d[i + 1] - delta) / h;
        const double c2 = -(del1 + del1 + del2), c3 = (del1 + del2) / h;
        const double t = at - x[i];
        fe[j] = f[i] + t * (d[i] + t * (c2 + t * c3));
    }
    return true;
}

bool pchipInterpolate(int n, const double* x, const double* f, int ne, const double* xe, double* fe)
{
    if (!validData(n, x))
        return false;
    std::vector<double> slopes(static_cast<size_t>(n));
    return pchipSlopes(n, x, f, slopes.data()) && pchipEvaluate(n, x, f, slopes.data(), ne, xe, fe);
}

} // namespace ovrintoolbox
