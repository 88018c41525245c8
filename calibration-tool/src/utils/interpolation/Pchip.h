#pragma once

#include "utils/interpolation/InterpolationException.h"

/** Monotone piecewise cubic Hermite interpolation (Fritsch-Carlson slopes with the three-point end
    formula, as the SLATEC routines PCHIM and PCHFE compute it). Pure functions, safe on any thread. */

/** Writes the slope d[i] at each of the n points (x[i], f[i]). x must be strictly increasing.
    @throws InterpolationException for fewer than two points or an x array that is not strictly increasing. */
void spline_pchip_set(int n, const double* x, const double* f, double* d);

/** Writes fe[j], the interpolant at xe[j], for j = 0 .. ne-1, from the points and the slopes of
    spline_pchip_set. Points outside [x[0], x[n-1]] extrapolate the end cubics; xe need not be sorted.
    With ne < 1 a message goes to standard output and fe is left untouched.
    @throws InterpolationException as spline_pchip_set does. */
void spline_pchip_val(int n, const double* x, const double* f, const double* d, int ne, const double* xe,
                      double* fe);
