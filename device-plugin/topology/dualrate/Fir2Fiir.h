#pragma once

#include "EigenDsp.h"

#include <Eigen/Core>

namespace Eigen_DSP
{

/** Converts a long FIR into FIIR form: the first taps samples of fir stay FIR taps unchanged, and the
    rest (the tail) becomes sectionCount parallel sections found by a subspace fit of the tail in a
    frequency-warped domain and a least-squares fit of the residues. The result has exactly taps taps
    and sectionCount sections (padded with all-zero sections). Pure function, double precision
    inside; any number of calls may run in parallel. Needs fir.size() > taps >= 0,
    1 <= sectionCount <= 256 and fs > 0, otherwise throws std::invalid_argument; memory exhaustion
    throws std::bad_alloc. */
FIIRCoefficients fir2fiir(const FloatArray& fir, int taps, int sectionCount, double fs);

namespace fir2fiir_detail
{
/** Coefficient of the all-pass that warps the frequency axis at rate fs (0.9 at 44100 Hz). */
double warpingCoefficient(double fs);

/** True when both roots of z^2 + a1 z + a2 lie strictly inside the unit circle. */
bool isStable(float a1, float a2);
} // namespace fir2fiir_detail

} // namespace Eigen_DSP
