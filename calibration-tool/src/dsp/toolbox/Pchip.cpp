/*
 * Adapts the throwing spline_pchip_set and spline_pchip_val to bool results: an
 * InterpolationException becomes false, other exceptions pass through.
 */
#include "dsp/toolbox/Pchip.h"

#include "utils/interpolation/Pchip.h"

#include <vector>

// The toolbox's error-code convention over the application's monotone cubic interpolation.
namespace ovrintoolbox
{

bool pchipSlopes(int n, const double* x, const double* f, double* d)
{
    try
    {
        spline_pchip_set(n, x, f, d);
        return true;
    }
    catch (const InterpolationException&)
    {
        return false;
    }
}

bool pchipEvaluate(int n, const double* x, const double* f, const double* d, int ne, const double* xe,
                   double* fe)
{
    // Having no points to evaluate counts as success, and the data is not checked.
    if (ne < 1)
        return true;
    try
    {
        spline_pchip_val(n, x, f, d, ne, xe, fe);
        return true;
    }
    catch (const InterpolationException&)
    {
        return false;
    }
}

bool pchipInterpolate(int n, const double* x, const double* f, int ne, const double* xe, double* fe)
{
    // Tested before the vector is sized, as a negative n would convert to a huge size_t.
    if (n < 2)
        return false;
    std::vector<double> d(static_cast<std::size_t>(n));
    return pchipSlopes(n, x, f, d.data()) && pchipEvaluate(n, x, f, d.data(), ne, xe, fe);
}

} // namespace ovrintoolbox
