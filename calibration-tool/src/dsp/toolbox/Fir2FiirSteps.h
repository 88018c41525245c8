#pragma once

#include "dsp/toolbox/ErrorCodes.h"

#include <complex>
#include <vector>

namespace ovrintoolbox::fir2fiir_steps
{

/** The steps of the FIR-to-FIIR conversion, one function each, so that tests can hold every
    intermediate result against an independent reference and benchmarks can time the costly ones.
    All run on the caller's thread and keep no state. */

/** Length of the warped tail the subspace method sees. */
inline constexpr int warpedLength = 1536;
/** Rows and columns of the square part of the Hankel matrix that is decomposed. */
inline constexpr int hankelSize = 767;
/** The most sections a conversion can fill: the model order 2 x sections - 2 must not exceed the
    number of singular values of the Hankel matrix. */
inline constexpr int largestSectionCount = (hankelSize + 2) / 2;

/** Coefficient of the first-order all-pass that warps the frequency axis at rate fs. */
double warpingCoefficient(int fs);

/** Warps count tail samples through the all-pass chain of coefficient lambda into
    warpedLength doubles. Returns WARPIMPULSERESPONSE_* codes. */
ERR_CODE warpImpulseResponse(const float* tail, int count, double lambda, double* warped);

/** Singular values, chosen order and warped poles of the tail model. */
struct SubspaceModel
{
    std::vector<double> singularValues;
    int order = 0;
    /** True when the 99 % point of the singular values fixed the order (below the cap). */
    bool orderFromEnergy = false;
    std::vector<std::complex<double>> warpedPoles;
};

/** Which LAPACK driver decomposes the Hankel matrix. Divide and conquer gives the same singular
    values as QR iteration (to about 1e-15 of the largest on our tails) in a third of the time. The
    square Hankel matrix is symmetric, so its singular values are the magnitudes of its eigenvalues:
    the symmetric path reduces it to tridiagonal form once, takes every eigenvalue from that and only
    the eigenvectors of the chosen order, which is the fastest. */
enum class SvdDriver
{
    qrIteration,    ///< dgesvd
    divideConquer,  ///< dgesdd
    symmetricEigen, ///< dsytrd, dsterf, dstemr for the chosen order, dormtr
};

/** The Hankel matrix of a warped tail, its singular values, the model order they fix and the
    leading singular vectors of that order: every smaller order is reduced from the same vectors. */
struct HankelDecomposition
{
    /** hankelSize + 1 rows of hankelSize, row-major; rows 1 on are the shifted matrix. */
    std::vector<double> hankel;
    std::vector<double> singularValues;
    /** Row-major hankelSize x hankelSize; the first order columns of u and rows of vt are set. */
    std::vector<double> u, vt;
    int order = 0;
    /** True when the 99 % point of the singular values fixed the order (below the cap). */
    bool orderFromEnergy = false;
};

/** Hankel matrix of the warped tail, its SVD and the model order (capped at maxOrder); writes the
    order line to standard output when the singular values fix it. Returns 0, FIR2FIIR_INVALID_INPUT
    (maxOrder outside 0 .. hankelSize), FIR2FIIR_MEM_ALLOC_ERR or FIR2FIIR_SVD_FAILED_ERR. */
ERR_CODE decomposeHankel(const double* warped, int maxOrder, HankelDecomposition& decomposition,
                         SvdDriver driver = SvdDriver::symmetricEigen);

/** The eigenvalues of the reduced state matrix of this order (0 .. decomposition.order): the warped
    poles of the tail model. Returns 0, FIR2FIIR_INVALID_INPUT, FIR2FIIR_MEM_ALLOC_ERR or
    FIR2FIIR_EIGENVALUES_FAILED. */
ERR_CODE reducedModelPoles(const HankelDecomposition& decomposition, int order,
                           std::vector<std::complex<double>>& warpedPoles);

/** decomposeHankel, then the poles of the order it fixed. */
ERR_CODE findWarpedPoles(const double* warped, int maxOrder, SubspaceModel& model,
                         SvdDriver driver = SvdDriver::symmetricEigen);

/** The pole brought inside the unit circle on its own: one beyond it reflected to 1 / conj(pole)
    (the decaying mode of the same frequency and rate), then any above radius 0.9999 held there. */
std::complex<double> insideTheCircle(std::complex<double> pole);

/** Maps warped poles back to the linear frequency axis, brings each inside the circle with
    insideTheCircle and orders them: complex poles of positive imaginary part, their conjugates, then
    the real poles. Empty when no pole survives. */
std::vector<std::complex<double>> unwarpPoles(const std::vector<std::complex<double>>& warpedPoles,
                                              double lambda);

/** Number of complex poles (of positive imaginary part) at the front of an unwarped pole array. */
int complexPoleCount(const std::vector<std::complex<double>>& poles);

/** How the residues are fitted. The normal equations of the pole model have a closed-form Gram
    matrix (sums of geometric series) and a right-hand side that is the tail's z-transform at the
    poles, so they cost O(count x poles); a few rounds of iterative refinement against the true
    residual bring the solution to the least-squares one. When their Cholesky factor fails (a model
    too ill-conditioned for them) the Householder QR of the whole design matrix takes over. */
enum class LeastSquaresMethod
{
    householderQr,   ///< zgels on the count x (poles + 1) design matrix
    normalEquations, ///< closed-form Gram matrix, zpotrf, iterative refinement; QR as fallback
};

/** Residues of the poles and the direct coefficient that fit the tail best in the least-squares
    sense. residues gets one value per pole, direct the coefficient of the unit impulse. */
ERR_CODE fitResidues(const float* tail, int count, const std::vector<std::complex<double>>& poles,
                     std::vector<std::complex<double>>& residues, std::complex<double>& direct,
                     LeastSquaresMethod method = LeastSquaresMethod::normalEquations);

/** One second-order section (b0 + b1 z^-1) / (1 + a1 z^-1 + a2 z^-2). */
struct Section
{
    float a1 = 0, a2 = 0, b0 = 0, b1 = 0;
};

/** True when both roots of z^2 + a1 z + a2 lie strictly inside the unit circle. */
bool isStable(float a1, float a2);

/** The parallel sections of the pole model, the direct term and empty sections up to sectionCount.
    Returns 0 or FIR2FIIR_FIIR_ADD_BQ_ERR (a section that stays unstable, or too many sections). */
ERR_CODE makeSections(const std::vector<std::complex<double>>& poles,
                      const std::vector<std::complex<double>>& residues, std::complex<double> direct,
                      int sectionCount, std::vector<Section>& sections);

} // namespace ovrintoolbox::fir2fiir_steps
