#pragma once

#include "dsp/toolbox/ErrorCodes.h"
#include "dsp/toolbox/ToolboxTypes.h"

#include <vector>

namespace ovrintoolbox
{

/** Zeros of the z-transform of h (count samples) that lie outside the unit circle, found as local
    minima of |H(z)|^2 over a grid of circles from radius 1 up to radius 6 (angles: 8 count + 1 bins
    from 0 to the Nyquist frequency; radii growing geometrically in log r). The list is cleared first
    and comes back sorted by ascending angle. Runs in double precision on the caller's thread.
    Returns 0, EXCESSPHASEROOTS_MEM_ALLOC_ERR, EXCESSPHASEROOTS_FFT_SETUP_ERR or
    EXCESSPHASEROOTS_FFT_MEM_ALLOC_ERR. */
ERR_CODE excessPhaseRoots(const float* h, int count, std::vector<cplxZeroPolarForm>& zeros);

/** The radius that follows r on the search grid. */
double nextRootSearchRadius(double r);

} // namespace ovrintoolbox
