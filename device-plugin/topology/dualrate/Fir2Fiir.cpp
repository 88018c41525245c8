#include "Fir2Fiir.h"

#include <Eigen/Dense>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>

namespace Eigen_DSP
{

namespace
{
using Complex = std::complex<double>;

constexpr double warpingReference = 0.45102681179626236; // acos(0.9) rad at 44100 Hz
constexpr int warpedLength = 1025;
constexpr int hankelSize = 511;
constexpr double smallestPole = 1e-6;
constexpr double largestPole = 0.9999;
constexpr int stabilityAttempts = 4;
constexpr int maxSections = 256;

/** The tail seen through the warped frequency axis: sum over n of tail[n] times the response of
    the n-fold all-pass chain, truncated to warpedLength samples. The all-pass passes are chained
    sample by sample (pass p reads pass p - 1's output of the same sample), which keeps several
    independent recursions in flight without changing the arithmetic of any pass. The tiny offset of
    alternating sign keeps the recursions out of denormal numbers. */
Eigen::VectorXd warpTail(const Eigen::VectorXd& tail, double lambda)
{
    Eigen::VectorXd response = Eigen::VectorXd::Zero(warpedLength);
    Eigen::VectorXd warped = Eigen::VectorXd::Zero(warpedLength);
    response[0] = 1.0;
    warped[0] = tail[0];
    const Eigen::Index count = tail.size();
    constexpr int chained = 4;
    double offset = 1e-20;
    for (Eigen::Index n = 1; n < count; n += chained)
    {
        const int passes = static_cast<int>(std::min<Eigen::Index>(chained, count - n));
        double state[chained] = {}, passOffset[chained] = {}, gain[chained] = {};
        for (int p = 0; p < passes; ++p)
        {
            passOffset[p] = offset;
            offset = -offset;
            gain[p] = tail[n + p];
        }
        double* u = response.data();
        double* w = warped.data();
        for (int k = 0; k < warpedLength; ++k)
        {
            double value = u[k];
            double sum = w[k];
            for (int p = 0; p < passes; ++p)
            {
                const double t = value - lambda * state[p] + passOffset[p];
                value = lambda * t + state[p];
                state[p] = t;
                sum += gain[p] * value;
            }
            u[k] = value;
            w[k] = sum;
        }
    }
    return warped;
}

/** Eigenvalues of the real Schur form T, in its block order; the first of a conjugate pair has the
    positive imaginary part. */
std::vector<Complex> schurEigenvalues(const Eigen::MatrixXd& t)
{
    std::vector<Complex> values;
    const Eigen::Index n = t.rows();
    for (Eigen::Index i = 0; i < n;)
    {
        if (i == n - 1 || t(i + 1, i) == 0.0)
        {
            values.emplace_back(t(i, i), 0.0);
            ++i;
            continue;
        }
        const double p = 0.5 * (t(i, i) - t(i + 1, i + 1));
        const double maxValue = std::max({std::abs(p), std::abs(t(i + 1, i)), std::abs(t(i, i + 1))});
        const double t0 = t(i + 1, i) / maxValue, t1 = t(i, i + 1) / maxValue, p0 = p / maxValue;
        const double z = maxValue * std::sqrt(std::abs(p0 * p0 + t0 * t1));
        values.emplace_back(t(i + 1, i + 1) + p, z);
        values.emplace_back(t(i + 1, i + 1) + p, -z);
        i += 2;
    }
    return values;
}

/** Poles of the warped tail model of order order: the eigenvalues of the reduced state matrix of
    the Hankel matrices' subspace. Empty when the Schur iteration does not converge. */
std::vector<Complex> warpedPoles(const Eigen::VectorXd& warped, int order)
{
    Eigen::MatrixXd h0(hankelSize, hankelSize), h1(hankelSize, hankelSize);
    for (int j = 0; j < hankelSize; ++j)
        for (int i = 0; i < hankelSize; ++i)
        {
            h0(i, j) = warped[1 + i + j];
            h1(i, j) = warped[2 + i + j];
        }
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(h0, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const auto uK = svd.matrixU().leftCols(order);
    const auto vK = svd.matrixV().leftCols(order);
    Eigen::MatrixXd state = uK.transpose() * h1 * vK;
    for (int j = 0; j < order; ++j)
        state.col(j) /= svd.singularValues()[j];
    const Eigen::RealSchur<Eigen::MatrixXd> schur(state, false);
    if (schur.info() != Eigen::Success)
        return {};
    return schurEigenvalues(schur.matrixT());
}

/** Unwarped poles, complex ones (positive imaginary part) and real ones, each list in eigenvalue
    order, pulled inside radius largestPole. */
void selectPoles(const std::vector<Complex>& warped, double lambda, std::vector<Complex>& complexPoles,
                 std::vector<Complex>& realPoles)
{
    for (const Complex& q : warped)
    {
        Complex p = (q + lambda) / (1.0 + lambda * q);
        const double radius = std::abs(p);
        if (!(radius > smallestPole && radius < 1.0))
            continue;
        if (radius > largestPole)
            p *= largestPole / radius;
        if (p.imag() == 0.0)
            realPoles.push_back(p);
        else if (p.imag() > 0.0)
            complexPoles.push_back(p);
    }
}

/** Minimum-norm least-squares residues of poles (and, last, the direct term) for the tail, by the
    SVD over the singular values that are not exactly zero. The tall matrix of pole powers is never
    held whole: blocks of its rows, with the tail beside them, are folded into a Householder QR one
    after another, which leaves the triangular factor R and Q^H tail. The Jacobi SVD of R then gives
    the solution; R has the singular values of the tall matrix. Memory stays a few megabytes per
    call whatever the tail length and pole count, so many channels can convert at once. */
Eigen::VectorXcd fitResidues(const Eigen::VectorXd& tail, const std::vector<Complex>& poles)
{
    constexpr Eigen::Index blockRows = 2048;
    const Eigen::Index rows = tail.size();
    const Eigen::Index columns = static_cast<Eigen::Index>(poles.size()) + 1; // poles, direct term
    const Eigen::Index width = columns + 1;                                   // and the tail
    std::vector<Complex> logPoles;
    for (const Complex& p : poles)
        logPoles.push_back(std::log(p));

    Eigen::MatrixXcd stacked(width + blockRows, width);
    Eigen::Index folded = 0; // rows of the triangular factor at the top of stacked
    for (Eigen::Index first = 0; first < rows; first += blockRows)
    {
        const Eigen::Index count = std::min(blockRows, rows - first);
        for (Eigen::Index k = 0; k + 1 < columns; ++k)
            for (Eigen::Index i = 0; i < count; ++i)
                stacked(folded + i, k) =
                    std::exp(static_cast<double>(first + i) * logPoles[static_cast<size_t>(k)]);
        for (Eigen::Index i = 0; i < count; ++i)
        {
            stacked(folded + i, columns - 1) = first + i == 0 ? 1.0 : 0.0;
            stacked(folded + i, columns) = tail[first + i];
        }
        const Eigen::Index height = folded + count;
        Eigen::Ref<Eigen::MatrixXcd> active = stacked.topRows(height);
        const Eigen::HouseholderQR<Eigen::Ref<Eigen::MatrixXcd>> qr(active);
        folded = std::min(height, width);
        stacked.topRows(folded) = stacked.topRows(folded).triangularView<Eigen::Upper>().toDenseMatrix();
    }

    const Eigen::Index square = std::min(folded, columns);
    const Eigen::JacobiSVD<Eigen::MatrixXcd> svd(stacked.topLeftCorner(square, columns),
                                                 Eigen::ComputeThinU | Eigen::ComputeThinV);
    Eigen::VectorXcd scaled = svd.matrixU().adjoint() * stacked.col(columns).head(square);
    const auto& singular = svd.singularValues();
    for (Eigen::Index i = 0; i < scaled.size(); ++i)
        scaled[i] = singular[i] != 0.0 ? scaled[i] / singular[i] : Complex(0.0);
    return svd.matrixV() * scaled;
}

SSection complexSection(Complex pole, Complex residue)
{
    SSection section{};
    section.b0 = static_cast<float>(2.0 * residue.real());
    for (int attempt = 0; attempt < stabilityAttempts; ++attempt)
    {
        if (attempt > 0)
            pole *= largestPole;
        section.a1 = static_cast<float>(-2.0 * pole.real());
        section.a2 = static_cast<float>(std::norm(pole));
        section.b1 = static_cast<float>(-2.0 * (residue * std::conj(pole)).real());
        if (fir2fiir_detail::isStable(section.a1, section.a2))
            break;
    }
    return section;
}

} // namespace

namespace fir2fiir_detail
{
double warpingCoefficient(double fs)
{
    return std::cos(warpingReference * 44100.0 / fs);
}

bool isStable(float a1, float a2)
{
    const double b = a1, c = a2;
    const double discriminant = b * b - 4.0 * c;
    if (discriminant < 0.0)
        return c < 1.0; // complex pair, both of modulus sqrt(c)
    const double root = std::sqrt(discriminant);
    return std::abs(-b + root) < 2.0 && std::abs(-b - root) < 2.0;
}
} // namespace fir2fiir_detail

FIIRCoefficients fir2fiir(const FloatArray& fir, int taps, int sectionCount, double fs)
{
    if (taps < 0 || fir.size() <= taps || sectionCount < 1 || sectionCount > maxSections || !(fs > 0.0))
        throw std::invalid_argument("fir2fiir: invalid tap count, section count or sample rate");

    FIIRCoefficients result;
    result.taps = fir.head(taps);
    result.sections.reserve(static_cast<size_t>(sectionCount));

    const Eigen::VectorXd tail = fir.tail(fir.size() - taps).cast<double>().matrix();
    const double lambda = fir2fiir_detail::warpingCoefficient(fs);
    const int order = 2 * sectionCount - 2;

    std::vector<Complex> complexPoles, realPoles;
    if (order > 0)
        selectPoles(warpedPoles(warpTail(tail, lambda), order), lambda, complexPoles, realPoles);

    std::vector<Complex> poles(complexPoles);
    for (const Complex& p : complexPoles)
        poles.push_back(std::conj(p));
    poles.insert(poles.end(), realPoles.begin(), realPoles.end());
    const Eigen::VectorXcd residues = fitResidues(tail, poles);

    for (size_t k = 0; k < complexPoles.size(); ++k)
        result.sections.push_back(complexSection(complexPoles[k], residues[static_cast<Eigen::Index>(k)]));
    const size_t firstReal = 2 * complexPoles.size();
    for (size_t k = 0; k < realPoles.size(); k += 2)
    {
        const double p1 = realPoles[k].real();
        const double r1 = residues[static_cast<Eigen::Index>(firstReal + k)].real();
        SSection section{};
        if (k + 1 < realPoles.size())
        {
            const double p2 = realPoles[k + 1].real();
            const double r2 = residues[static_cast<Eigen::Index>(firstReal + k + 1)].real();
            section.a1 = static_cast<float>(-(p1 + p2));
            section.a2 = static_cast<float>(p1 * p2);
            section.b0 = static_cast<float>(r1 + r2);
            section.b1 = static_cast<float>(-(r2 * p1 + r1 * p2));
        }
        else
        {
            section.a1 = static_cast<float>(-p1);
            section.b0 = static_cast<float>(r1);
        }
        result.sections.push_back(section);
    }
    SSection direct{};
    direct.b0 = static_cast<float>(residues[residues.size() - 1].real());
    result.sections.push_back(direct);
    result.sections.resize(static_cast<size_t>(sectionCount));
    return result;
}

} // namespace Eigen_DSP
