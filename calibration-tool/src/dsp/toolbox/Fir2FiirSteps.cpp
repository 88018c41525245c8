#include "dsp/toolbox/Fir2FiirSteps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#define lapack_complex_float std::complex<float>
#define lapack_complex_double std::complex<double>
#include <cblas.h>
#include <lapacke.h>

namespace ovrintoolbox::fir2fiir_steps
{

namespace
{
constexpr int hankelRows = hankelSize + 1;
constexpr double poleRadiusLimit = 0.9999;
constexpr double negligiblePole = 1e-6;
constexpr int stabilityAttempts = 4;

/**
    The SVD of a symmetric matrix through its eigen decomposition: singular values are the eigenvalues'
    magnitudes, the right singular vectors the eigenvectors and the left ones the eigenvectors times
    the eigenvalues' signs. One tridiagonal reduction serves all eigenvalues (dsterf) and the
    eigenvectors of the leading singular values only (dstemr, back-transformed by dormtr).
*/
class SymmetricDecomposition
{
public:
    /** Reduces the n x n symmetric matrix a (overwritten) and writes its n singular values,
        descending, to s. */
    ERR_CODE decompose(double* a, int size, double* s)
    {
        n = size;
        reduced = a;
        try
        {
            d.resize(n);
            e.resize(n);
            tau.resize(n);
            eigenvalues.resize(n);
            byMagnitude.resize(n);
            takenFromBottom.resize(n);
        }
        catch (const std::bad_alloc&)
        {
            return FIR2FIIR_MEM_ALLOC_ERR;
        }
        // Symmetric: the row-major matrix reads the same in column-major order.
        if (LAPACKE_dsytrd(LAPACK_COL_MAJOR, 'L', n, a, n, d.data(), e.data(), tau.data()) != 0)
            return FIR2FIIR_SVD_FAILED_ERR;
        std::vector<double> offDiagonal(e.begin(), e.end() - 1);
        eigenvalues = d;
        if (LAPACKE_dsterf(n, eigenvalues.data(), offDiagonal.data()) != 0)
            return FIR2FIIR_SVD_FAILED_ERR;
        // Ascending eigenvalues: the magnitudes descend when taken from both ends inwards.
        int lo = 0, hi = n - 1;
        for (int l = 0; l < n; ++l)
        {
            const bool fromBottom = std::abs(eigenvalues[lo]) > std::abs(eigenvalues[hi]);
            takenFromBottom[l] = fromBottom;
            byMagnitude[l] = fromBottom ? lo++ : hi--;
            s[l] = std::abs(eigenvalues[byMagnitude[l]]);
        }
        return OK;
    }

    /** The singular vectors of the order largest singular values: column l of the row-major n x n u
        and row l of the row-major n x n vt. */
    ERR_CODE leadingVectors(int order, double* u, double* vt)
    {
        // The leading set is a run at each end of the ascending eigenvalues.
        int bottom = 0;
        for (int l = 0; l < order; ++l)
            if (takenFromBottom[l])
                ++bottom;
        const int top = order - bottom;
        std::vector<double> vectors;
        try
        {
            vectors.assign(static_cast<size_t>(n) * order, 0.0);
        }
        catch (const std::bad_alloc&)
        {
            return FIR2FIIR_MEM_ALLOC_ERR;
        }
        std::vector<int> eigenIndex; // column of vectors -> ascending eigenvalue index
        if (bottom > 0)
        {
            if (const ERR_CODE code = tridiagonalVectors(1, bottom, vectors.data()); code != OK)
                return code;
            for (int i = 0; i < bottom; ++i)
                eigenIndex.push_back(i);
        }
        if (top > 0)
        {
            if (const ERR_CODE code =
                    tridiagonalVectors(n - top + 1, n, vectors.data() + static_cast<size_t>(n) * bottom);
                code != OK)
                return code;
            for (int i = n - top; i < n; ++i)
                eigenIndex.push_back(i);
        }
        if (LAPACKE_dormtr(LAPACK_COL_MAJOR, 'L', 'L', 'N', n, order, reduced, n, tau.data(), vectors.data(),
                           n) != 0)
            return FIR2FIIR_SVD_FAILED_ERR;
        for (int l = 0; l < order; ++l)
        {
            const int column = static_cast<int>(
                std::find(eigenIndex.begin(), eigenIndex.end(), byMagnitude[l]) - eigenIndex.begin());
            if (column >= order)
                return FIR2FIIR_SVD_FAILED_ERR;
            const double sign = eigenvalues[byMagnitude[l]] < 0.0 ? -1.0 : 1.0;
            const double* v = vectors.data() + static_cast<size_t>(n) * column;
            for (int i = 0; i < n; ++i)
            {
                u[static_cast<size_t>(i) * n + l] = sign * v[i];
                vt[static_cast<size_t>(l) * n + i] = v[i];
            }
        }
        return OK;
    }

private:
    /** Eigenvectors il .. iu (1-based, ascending) of the tridiagonal matrix, column-major into z. */
    ERR_CODE tridiagonalVectors(int il, int iu, double* z)
    {
        std::vector<double> dd(d), ee(e), w(n);
        std::vector<lapack_int> support(2 * static_cast<size_t>(n));
        lapack_int found = 0;
        lapack_logical tryRelative = 1;
        if (LAPACKE_dstemr(LAPACK_COL_MAJOR, 'V', 'I', n, dd.data(), ee.data(), 0.0, 0.0, il, iu, &found,
                           w.data(), z, n, iu - il + 1, support.data(), &tryRelative) != 0 ||
            found != iu - il + 1)
            return FIR2FIIR_SVD_FAILED_ERR;
        return OK;
    }

    int n = 0;
    double* reduced = nullptr;
    std::vector<double> d, e, tau, eigenvalues;
    std::vector<int> byMagnitude;
    std::vector<bool> takenFromBottom;
};
} // namespace

double warpingCoefficient(int fs)
{
    return std::cos(std::acos(0.9) * 44100.0 / fs);
}

namespace
{
/** Passes tail[j] to tail[j + passes - 1] of the warp in one sweep: impulse holds the impulse
    passed j - 1 times through the all-pass and is left passed j + passes - 1 times; warped gains
    each pass's output times its tail sample, in pass order. The first offset alternates in sign
    from pass to pass and is handed on. A fixed number of passes keeps their states in registers. */
template <int passes>
void warpSweep(const float* tail, double lambda, double* impulse, double* warped, double& offset)
{
    double state[passes] = {}, gain[passes], passOffset[passes];
    for (int p = 0; p < passes; ++p)
    {
        gain[p] = tail[p];
        passOffset[p] = offset;
        offset = -offset;
    }
    for (int i = 0; i < warpedLength; ++i)
    {
        double v = impulse[i];
        double sum = warped[i];
        for (int p = 0; p < passes; ++p)
        {
            const double w = v + passOffset[p] - lambda * state[p];
            v = lambda * w + state[p];
            state[p] = w;
            sum += gain[p] * v;
        }
        impulse[i] = v;
        warped[i] = sum;
    }
}
} // namespace

ERR_CODE warpImpulseResponse(const float* tail, int count, double lambda, double* warped)
{
    if (tail == nullptr || warped == nullptr || count < 4 || !(lambda > 0.001 && lambda < 0.999))
        return WARPIMPULSERESPONSE_INVALID_INPUT;
    std::vector<double> impulse;
    try
    {
        impulse.assign(warpedLength, 0.0);
    }
    catch (const std::bad_alloc&)
    {
        return WARPIMPULSERESPONSE_MEM_ALLOC_ERR;
    }
    impulse[0] = 1.0;
    for (int i = 0; i < warpedLength; ++i)
        warped[i] = tail[0] * impulse[i];

    // Each tail sample sits one all-pass stage further down the chain than the one before it, so
    // sample j adds tail[j] times the impulse passed j times through the all-pass. Four passes run
    // interleaved (each reads the previous pass's output of the same sample), which keeps four
    // independent recursions in flight; the arithmetic of every pass and the order of the sums are
    // those of one pass at a time. The tiny offset with alternating sign keeps the recursions out of
    // denormal numbers.
    const double offsetMagnitude = static_cast<double>(1e-20f);
    double offset = offsetMagnitude;
    int j = 1;
    for (; j + 4 <= count; j += 4)
        warpSweep<4>(tail + j, lambda, impulse.data(), warped, offset);
    for (; j < count; ++j)
        warpSweep<1>(tail + j, lambda, impulse.data(), warped, offset);
    return OK;
}

ERR_CODE decomposeHankel(const double* warped, int maxOrder, HankelDecomposition& decomposition,
                         SvdDriver driver)
{
    decomposition = HankelDecomposition{};
    constexpr int n = hankelSize;
    if (warped == nullptr || maxOrder < 0 || maxOrder > n)
        return FIR2FIIR_INVALID_INPUT;
    auto& hankel = decomposition.hankel;
    auto& u = decomposition.u;
    auto& vt = decomposition.vt;
    std::vector<double> square, scratch;
    try
    {
        hankel.resize(static_cast<size_t>(hankelRows) * n);
        square.resize(static_cast<size_t>(n) * n);
        u.resize(static_cast<size_t>(n) * n);
        vt.resize(static_cast<size_t>(n) * n);
        decomposition.singularValues.resize(n);
        scratch.resize(n);
    }
    catch (const std::bad_alloc&)
    {
        return FIR2FIIR_MEM_ALLOC_ERR;
    }
    for (int j = 0; j < hankelRows; ++j)
        for (int i = 0; i < n; ++i)
            hankel[static_cast<size_t>(j) * n + i] = warped[j + 1 + i];
    std::copy(hankel.begin(), hankel.begin() + static_cast<std::ptrdiff_t>(n) * n, square.begin());

    double* s = decomposition.singularValues.data();
    SymmetricDecomposition symmetric;
    if (driver == SvdDriver::symmetricEigen)
    {
        if (const ERR_CODE code = symmetric.decompose(square.data(), n, s); code != OK)
            return code;
    }
    else
    {
        const lapack_int info =
            driver == SvdDriver::qrIteration
                ? LAPACKE_dgesvd(LAPACK_ROW_MAJOR, 'A', 'A', n, n, square.data(), n, s, u.data(), n,
                                 vt.data(), n, scratch.data())
                : LAPACKE_dgesdd(LAPACK_ROW_MAJOR, 'A', n, n, square.data(), n, s, u.data(), n, vt.data(), n);
        if (info != 0)
            return FIR2FIIR_SVD_FAILED_ERR;
    }

    // The order is the number of singular values that first carry more than 99 % of their sum.
    double total = 0.0;
    for (int l = 0; l < n; ++l)
        total += s[l];
    int order = maxOrder;
    double running = 0.0;
    for (int l = 0; l < maxOrder; ++l)
    {
        running += s[l];
        if (running > 0.99 * total)
        {
            order = l + 1;
            decomposition.orderFromEnergy = true;
            std::printf("%d percent is reached at Singular value %d of %d\n", 99, order, n);
            break;
        }
    }
    decomposition.order = order;
    if (order > 0 && driver == SvdDriver::symmetricEigen)
        if (const ERR_CODE code = symmetric.leadingVectors(order, u.data(), vt.data()); code != OK)
            return code;
    return OK;
}

ERR_CODE reducedModelPoles(const HankelDecomposition& decomposition, int order,
                           std::vector<std::complex<double>>& warpedPoles)
{
    warpedPoles.clear();
    constexpr int n = hankelSize;
    if (order < 0 || order > decomposition.order)
        return FIR2FIIR_INVALID_INPUT;
    if (order == 0)
        return OK;
    std::vector<double> scratch, reduced, wr, wi;
    try
    {
        scratch.assign(static_cast<size_t>(order) * n, 0.0);
        reduced.assign(static_cast<size_t>(order) * order, 0.0);
        wr.resize(order);
        wi.resize(order);
        warpedPoles.reserve(order);
    }
    catch (const std::bad_alloc&)
    {
        return FIR2FIIR_MEM_ALLOC_ERR;
    }
    // A = U_K^T * H_shifted * V_K, then each column divided by its singular value.
    const double* u = decomposition.u.data();
    const double* vt = decomposition.vt.data();
    const double* s = decomposition.singularValues.data();
    const double* shifted = decomposition.hankel.data() + n;
    cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, order, n, n, 1.0, u, n, shifted, n, 0.0,
                scratch.data(), n);
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, order, order, n, 1.0, scratch.data(), n, vt, n, 0.0,
                reduced.data(), order);
    for (int r = 0; r < order; ++r)
        for (int c = 0; c < order; ++c)
            reduced[static_cast<size_t>(r) * order + c] /= s[c];

    if (LAPACKE_dgeev(LAPACK_ROW_MAJOR, 'N', 'N', order, reduced.data(), order, wr.data(), wi.data(), nullptr,
                      order, nullptr, order) != 0)
        return FIR2FIIR_EIGENVALUES_FAILED;
    for (int k = 0; k < order; ++k)
        warpedPoles.emplace_back(wr[k], wi[k]);
    return OK;
}

ERR_CODE findWarpedPoles(const double* warped, int maxOrder, SubspaceModel& model, SvdDriver driver)
{
    model = SubspaceModel{};
    HankelDecomposition decomposition;
    if (const ERR_CODE code = decomposeHankel(warped, maxOrder, decomposition, driver); code != OK)
        return code;
    model.singularValues = decomposition.singularValues;
    model.order = decomposition.order;
    model.orderFromEnergy = decomposition.orderFromEnergy;
    return reducedModelPoles(decomposition, model.order, model.warpedPoles);
}

std::complex<double> insideTheCircle(std::complex<double> pole)
{
    double radius = std::abs(pole);
    // A growing mode is taken as the decaying one of the same frequency and rate.
    if (radius > 1.0)
    {
        pole = 1.0 / std::conj(pole);
        radius = 1.0 / radius;
    }
    if (radius > poleRadiusLimit)
        pole *= poleRadiusLimit / radius;
    return pole;
}

std::vector<std::complex<double>> unwarpPoles(const std::vector<std::complex<double>>& warpedPoles,
                                              double lambda)
{
    // Each pole is brought inside on its own: one pole at or beyond the circle leaves the others
    // where the tail put them.
    std::vector<std::complex<double>> complexPoles, realPoles;
    for (const auto q : warpedPoles)
    {
        const std::complex<double> z = (q + lambda) / (1.0 + lambda * q);
        if (std::abs(z) <= negligiblePole)
            continue;
        if (z.imag() == 0.0)
            realPoles.push_back(insideTheCircle(z));
        else if (z.imag() > 0.0)
            complexPoles.push_back(insideTheCircle(z));
    }
    std::vector<std::complex<double>> poles = complexPoles;
    for (const auto p : complexPoles)
        poles.push_back(std::conj(p));
    poles.insert(poles.end(), realPoles.begin(), realPoles.end());
    return poles;
}

int complexPoleCount(const std::vector<std::complex<double>>& poles)
{
    int count = 0;
    while (count < static_cast<int>(poles.size()) && poles[count].imag() > 0.0)
        ++count;
    return count;
}

namespace
{
ERR_CODE fitByQr(const float* tail, int count, const std::vector<std::complex<double>>& poles,
                 std::vector<std::complex<double>>& residues, std::complex<double>& direct)
{
    const int columns = static_cast<int>(poles.size()) + 1;
    if (count < columns)
        return FIR2FIIR_LEAST_SQUARES_SOLVER_FAILED;
    std::vector<std::complex<double>> design, rhs;
    try
    {
        design.resize(static_cast<size_t>(count) * columns);
        rhs.resize(count);
    }
    catch (const std::bad_alloc&)
    {
        return FIR2FIIR_MEM_ALLOC_ERR;
    }
    // Row n holds p_k^n for every pole and the unit impulse in the last column. Powers are taken
    // exactly every powerStride rows and by one multiplication in between, which keeps the rounding
    // within a few ulps of the exact power at a fraction of the cost.
    constexpr int powerStride = 32;
    for (int n = 0; n < count; ++n)
    {
        std::complex<double>* row = design.data() + static_cast<size_t>(n) * columns;
        const std::complex<double>* previous = row - columns;
        for (int k = 0; k + 1 < columns; ++k)
        {
            if (n == 0)
                row[k] = 1.0;
            else if (n % powerStride == 0)
                row[k] = std::pow(poles[k], static_cast<double>(n));
            else
                row[k] = previous[k] * poles[k];
        }
        row[columns - 1] = n == 0 ? 1.0 : 0.0;
        rhs[n] = tail[n];
    }
    if (LAPACKE_zgels(LAPACK_ROW_MAJOR, 'N', count, columns, 1, design.data(), columns, rhs.data(), 1) != 0)
        return FIR2FIIR_LEAST_SQUARES_SOLVER_FAILED;
    residues.assign(rhs.begin(), rhs.begin() + columns - 1);
    direct = rhs[columns - 1];
    return OK;
}

/** Poles taken together by the model's sums over the tail: each keeps its own recursion and
    arithmetic, and four recursions in flight side by side run some times faster than one after
    another, whose every step waits for the one before. */
constexpr size_t poleLanes = 4;

/** The tail's value at sample n of the model, for every n: sum over k of x[k] p[k]^n, plus the
    direct term at n = 0. The terms are added to each sample in pole order. */
void evaluateModel(const std::vector<std::complex<double>>& poles, const std::vector<std::complex<double>>& x,
                   int count, std::vector<std::complex<double>>& model)
{
    model.assign(count, 0.0);
    const size_t poleCount = poles.size();
    for (size_t first = 0; first < poleCount; first += poleLanes)
    {
        // Lanes past the last pole carry nothing and add nothing.
        std::complex<double> pole[poleLanes] = {}, value[poleLanes] = {};
        const size_t lanes = std::min(poleLanes, poleCount - first);
        for (size_t l = 0; l < lanes; ++l)
        {
            pole[l] = poles[first + l];
            value[l] = x[first + l];
        }
        for (int n = 0; n < count; ++n)
        {
            std::complex<double> sample = model[n];
            for (size_t l = 0; l < poleLanes; ++l)
            {
                sample += value[l];
                value[l] *= pole[l];
            }
            model[n] = sample;
        }
    }
    model[0] += x[poleCount];
}

/** A^H r of the design matrix: for each pole the sum over n of conj(p)^n r[n] (Horner), and r[0]
    for the direct term. */
void projectOnModel(const std::vector<std::complex<double>>& poles,
                    const std::vector<std::complex<double>>& r, std::vector<std::complex<double>>& out)
{
    const int count = static_cast<int>(r.size());
    const size_t poleCount = poles.size();
    out.assign(poleCount + 1, 0.0);
    for (size_t first = 0; first < poleCount; first += poleLanes)
    {
        // Lanes past the last pole run on a zero and are dropped.
        std::complex<double> w[poleLanes] = {}, sum[poleLanes] = {};
        const size_t lanes = std::min(poleLanes, poleCount - first);
        for (size_t l = 0; l < lanes; ++l)
            w[l] = std::conj(poles[first + l]);
        for (int n = count - 1; n >= 0; --n)
        {
            const std::complex<double> value = r[n];
            for (size_t l = 0; l < poleLanes; ++l)
                sum[l] = sum[l] * w[l] + value;
        }
        for (size_t l = 0; l < lanes; ++l)
            out[first + l] = sum[l];
    }
    out[poleCount] = r[0];
}

/** The normal equations with their closed-form Gram matrix, refined against the true residual.
    false when the Gram matrix is not numerically positive definite. */
bool fitByNormalEquations(const float* tail, int count, const std::vector<std::complex<double>>& poles,
                          std::vector<std::complex<double>>& x)
{
    constexpr int refinements = 3;
    const int columns = static_cast<int>(poles.size()) + 1;
    std::vector<std::complex<double>> gram(static_cast<size_t>(columns) * columns), y(count), model, residual,
        projected;
    for (int n = 0; n < count; ++n)
        y[n] = tail[n];
    // Column-major, lower triangle: G[j][k] = sum over n of conj(p_j)^n p_k^n.
    for (int k = 0; k < columns; ++k)
        for (int j = k; j < columns; ++j)
        {
            std::complex<double> g;
            if (j == columns - 1)
                g = 1.0; // the unit impulse against anything is its sample 0
            else
            {
                const std::complex<double> q = std::conj(poles[j]) * poles[k];
                g = std::abs(1.0 - q) < 1e-300 ? std::complex<double>(count)
                                               : (1.0 - std::pow(q, static_cast<double>(count))) / (1.0 - q);
            }
            gram[static_cast<size_t>(k) * columns + j] = g;
        }
    if (LAPACKE_zpotrf(LAPACK_COL_MAJOR, 'L', columns, gram.data(), columns) != 0)
        return false;
    projectOnModel(poles, y, projected);
    if (LAPACKE_zpotrs(LAPACK_COL_MAJOR, 'L', columns, 1, gram.data(), columns, projected.data(), columns) !=
        0)
        return false;
    x = projected;
    for (int round = 0; round < refinements; ++round)
    {
        evaluateModel(poles, x, count, model);
        residual.resize(count);
        for (int n = 0; n < count; ++n)
            residual[n] = y[n] - model[n];
        projectOnModel(poles, residual, projected);
        if (LAPACKE_zpotrs(LAPACK_COL_MAJOR, 'L', columns, 1, gram.data(), columns, projected.data(),
                           columns) != 0)
            return false;
        for (int k = 0; k < columns; ++k)
            x[k] += projected[k];
    }
    for (const auto& v : x)
        if (!std::isfinite(v.real()) || !std::isfinite(v.imag()))
            return false;
    return true;
}
} // namespace

ERR_CODE fitResidues(const float* tail, int count, const std::vector<std::complex<double>>& poles,
                     std::vector<std::complex<double>>& residues, std::complex<double>& direct,
                     LeastSquaresMethod method)
{
    const int columns = static_cast<int>(poles.size()) + 1;
    if (tail == nullptr || count < columns)
        return FIR2FIIR_LEAST_SQUARES_SOLVER_FAILED;
    if (method == LeastSquaresMethod::normalEquations)
    {
        std::vector<std::complex<double>> x;
        try
        {
            if (fitByNormalEquations(tail, count, poles, x))
            {
                residues.assign(x.begin(), x.end() - 1);
                direct = x.back();
                return OK;
            }
        }
        catch (const std::bad_alloc&)
        {
            return FIR2FIIR_MEM_ALLOC_ERR;
        }
    }
    return fitByQr(tail, count, poles, residues, direct);
}

bool isStable(float a1, float a2)
{
    const double b = a1, c = a2;
    const double discriminant = b * b - 4.0 * c;
    if (discriminant < 0.0)
        return c < 1.0; // complex pair: both roots have modulus sqrt(c)
    const double root = std::sqrt(discriminant);
    return std::abs((-b + root) / 2.0) < 1.0 && std::abs((-b - root) / 2.0) < 1.0;
}

ERR_CODE makeSections(const std::vector<std::complex<double>>& poles,
                      const std::vector<std::complex<double>>& residues, std::complex<double> direct,
                      int sectionCount, std::vector<Section>& sections)
{
    sections.clear();
    const int complexCount = complexPoleCount(poles);
    const int firstReal = 2 * complexCount;
    const int poleCount = static_cast<int>(poles.size());
    const int needed = complexCount + (poleCount - firstReal + 1) / 2 + 1;
    if (needed > sectionCount)
        return FIR2FIIR_FIIR_ADD_BQ_ERR;
    sections.reserve(sectionCount);

    for (int k = 0; k < complexCount; ++k)
    {
        std::complex<double> p = poles[k];
        const std::complex<double> g = residues[k];
        Section section;
        bool stable = false;
        for (int attempt = 0; attempt < stabilityAttempts && !stable; ++attempt)
        {
            if (attempt > 0)
                p *= poleRadiusLimit;
            section.a1 = static_cast<float>(-2.0 * p.real());
            section.a2 = static_cast<float>(std::norm(p));
            section.b0 = static_cast<float>(2.0 * g.real());
            section.b1 = static_cast<float>(-2.0 * (g * std::conj(p)).real());
            stable = isStable(section.a1, section.a2);
        }
        if (!stable)
            return FIR2FIIR_FIIR_ADD_BQ_ERR;
        sections.push_back(section);
    }
    for (int k = firstReal; k < poleCount; k += 2)
    {
        Section section;
        const double p1 = poles[k].real(), g1 = residues[k].real();
        if (k + 1 < poleCount)
        {
            const double p2 = poles[k + 1].real(), g2 = residues[k + 1].real();
            section.a1 = static_cast<float>(-(p1 + p2));
            section.a2 = static_cast<float>(p1 * p2);
            section.b0 = static_cast<float>(g1 + g2);
            section.b1 = static_cast<float>(-(g1 * p2 + g2 * p1));
        }
        else
        {
            section.a1 = static_cast<float>(-p1);
            section.b0 = static_cast<float>(g1);
        }
        if (!isStable(section.a1, section.a2))
            return FIR2FIIR_FIIR_ADD_BQ_ERR;
        sections.push_back(section);
    }
    sections.push_back(Section{0.0f, 0.0f, static_cast<float>(direct.real()), 0.0f});
    sections.resize(sectionCount);
    return OK;
}

} // namespace ovrintoolbox::fir2fiir_steps
