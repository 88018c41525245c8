#pragma once

namespace ovrintoolbox
{

/** Monotone piecewise cubic Hermite interpolation (Fritsch-Carlson slopes with the three-point end
    formula) for the target-curve kernels. Both return false, writing nothing, when n < 2 or the x
    values do not strictly increase. */
bool pchipSlopes(int n, const double* x, const double* f, double* d);

/** Values at ne points xe (any order); points outside the data take the nearest end interval's cubic. */
bool pchipEvaluate(int n, const double* x, const double* f, const double* d, int ne, const double* xe,
                   double* fe);

/** Slopes and values in one call; false as above. */
bool pchipInterpolate(int n, const double* x, const double* f, int ne, const double* xe, double* fe);

} // namespace ovrintoolbox
