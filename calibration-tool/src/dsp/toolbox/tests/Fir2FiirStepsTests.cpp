/*
 * Follows the conversion of a FIR's tail into second-order sections one step at a time: the tail
 * is warped, a Hankel decomposition of the warped tail gives poles, these are unwarped and brought
 * inside the unit circle, a least-squares fit gives their residues and a direct term, and
 * makeSections turns the result into filter coefficients. The fixture loads numpy's figures for
 * one FIR once and shares them among its tests, which must leave them unchanged. The plain tests
 * use small closed-form cases for stability, pole placement and refused input.
 */
#include "NamedReferenceRows.h"
#include "dsp/toolbox/Fir2FiirSteps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace ovrintoolbox;
using namespace ovrintoolbox::fir2fiir_steps;
using Complex = std::complex<double>;

namespace
{

// The re row sets the length, so the im row must hold at least as many values.
std::vector<Complex> complexRow(const refdata::ReferenceData& data, const std::string& re,
                                const std::string& im)
{
    std::vector<Complex> values;
    for (size_t i = 0; i < data[re].size(); ++i)
        values.emplace_back(data[re][i], data[im][i]);
    return values;
}

/** Index of the value of candidates nearest to target. */
size_t nearest(const std::vector<Complex>& candidates, Complex target)
{
    // Callers index with the result, so candidates must not be empty. On a tie the earlier index
    // wins.
    size_t best = 0;
    for (size_t i = 1; i < candidates.size(); ++i)
        if (std::abs(candidates[i] - target) < std::abs(candidates[best] - target))
            best = i;
    return best;
}

// The state is static because the suite loads it once, before its first test; tail() and
// tailLength() are only usable from then on.
class Fir2FiirStepsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        reference = new refdata::ReferenceData("fir2fiir_reference.txt");
        // The row holds, in this order, the sample rate, the FIR's length, the number of leading
        // taps left out of the tail, and the section count.
        const auto& sizes = (*reference)["sizes"];
        fs = static_cast<int>(sizes[0]);
        length = static_cast<int>(sizes[1]);
        taps = static_cast<int>(sizes[2]);
        sectionCount = static_cast<int>(sizes[3]);
        fir = new std::vector<float>(reference->floats("fir"));
    }
    static void TearDownTestSuite()
    {
        delete reference;
        delete fir;
    }

    // Points into fir, which must therefore hold length samples and not be resized while a test
    // uses the tail.
    static const float* tail() { return fir->data() + taps; }
    static int tailLength() { return length - taps; }

    static inline refdata::ReferenceData* reference = nullptr;
    static inline std::vector<float>* fir = nullptr;
    static inline int fs = 0, length = 0, taps = 0, sectionCount = 0;
};

} // namespace

TEST(Fir2FiirWarping, CoefficientPerRate)
{
    // The coefficient rises with the rate but stays below 1.
    EXPECT_NEAR(warpingCoefficient(44100), 0.9, 1e-12);
    EXPECT_NEAR(warpingCoefficient(48000), 0.91537, 1e-5);
    EXPECT_NEAR(warpingCoefficient(88200), 0.97468, 1e-5);
    EXPECT_NEAR(warpingCoefficient(96000), 0.97861, 1e-5);
}

TEST(Fir2FiirWarping, RefusesBadInput)
{
    std::vector<double> warped(warpedLength);
    const float tail[4] = {1, 2, 3, 4};
    // Each refused call differs in one argument from the accepted call at the end: too few
    // samples, a coefficient too near 1, one too near 0, and no tail.
    EXPECT_EQ(warpImpulseResponse(tail, 3, 0.9, warped.data()), WARPIMPULSERESPONSE_INVALID_INPUT);
    EXPECT_EQ(warpImpulseResponse(tail, 4, 0.999, warped.data()), WARPIMPULSERESPONSE_INVALID_INPUT);
    EXPECT_EQ(warpImpulseResponse(tail, 4, 0.001, warped.data()), WARPIMPULSERESPONSE_INVALID_INPUT);
    EXPECT_EQ(warpImpulseResponse(nullptr, 4, 0.9, warped.data()), WARPIMPULSERESPONSE_INVALID_INPUT);
    EXPECT_EQ(warpImpulseResponse(tail, 4, 0.9, warped.data()), OK);
}

TEST_F(Fir2FiirStepsTest, WarpedTailMatchesNumpy)
{
    // Checked first, so that a difference in the warped samples can't come from a different
    // coefficient.
    EXPECT_NEAR(warpingCoefficient(fs), reference->scalar("lambda"), 1e-15);
    std::vector<double> warped(warpedLength);
    ASSERT_EQ(warpImpulseResponse(tail(), tailLength(), warpingCoefficient(fs), warped.data()), OK);
    const auto& expected = (*reference)["warped"];
    double peak = 0;
    for (double v : expected)
        peak = std::max(peak, std::abs(v));
    // The tolerance scales with the largest expected sample, since rounding errors in the warping
    // follow the size of the signal and not that of each sample.
    for (int i = 0; i < warpedLength; ++i)
        ASSERT_NEAR(warped[i], expected[i], 1e-11 * peak) << "sample " << i;
}

TEST_F(Fir2FiirStepsTest, SingularValuesOrderAndEigenvaluesMatchNumpy)
{
    // Work on numpy's own warped tail, so that the decomposition alone is compared.
    const auto& warped = (*reference)["warped"];
    // The three drivers are different routes to the same decomposition and must agree with the
    // same figures.
    for (const SvdDriver driver :
         {SvdDriver::qrIteration, SvdDriver::divideConquer, SvdDriver::symmetricEigen})
    {
        SubspaceModel model;
        // A section holds two poles, so this cap leaves one section beyond those the poles fill.
        // makeSections needs that spare one, as TooManySectionsRefused shows.
        ASSERT_EQ(findWarpedPoles(warped.data(), 2 * sectionCount - 2, model, driver), OK);
        const auto& s = (*reference)["singular"];
        ASSERT_EQ(model.singularValues.size(), s.size());
        // Measured against the largest value, s[0]: the small singular values carry an absolute
        // error of that scale and would fail a relative test of their own.
        for (size_t i = 0; i < s.size(); ++i)
            ASSERT_NEAR(model.singularValues[i], s[i], 1e-10 * s[0]) << "singular value " << i;
        EXPECT_EQ(model.order, static_cast<int>(reference->scalar("order")));
        EXPECT_TRUE(model.orderFromEnergy);

        // The singular vectors are defined up to sign, so the state matrices differ by a similarity
        // transform; their eigenvalues do not.
        const auto expected = complexRow(*reference, "eig_re", "eig_im");
        ASSERT_EQ(model.warpedPoles.size(), expected.size());
        // Matched by distance because eigenvalue solvers return them in no agreed order.
        for (const Complex q : expected)
            EXPECT_NEAR(std::abs(model.warpedPoles[nearest(model.warpedPoles, q)] - q), 0.0, 1e-9);
    }
}

TEST_F(Fir2FiirStepsTest, SmallerOrdersFromOneDecompositionMatchTheirOwn)
{
    // A fit at fewer sections reduces the one decomposition to its order: the poles are those of a
    // decomposition capped at that order.
    const auto& warped = (*reference)["warped"];
    HankelDecomposition decomposition;
    ASSERT_EQ(decomposeHankel(warped.data(), 2 * sectionCount - 2, decomposition), OK);
    // From 4 up, the orders tried below all lie between 2 and the decomposition's own order.
    ASSERT_GE(decomposition.order, 4);
    for (const int order : {2, 3, decomposition.order - 1, decomposition.order})
    {
        std::vector<Complex> poles;
        ASSERT_EQ(reducedModelPoles(decomposition, order, poles), OK);
        SubspaceModel own;
        ASSERT_EQ(findWarpedPoles(warped.data(), order, own), OK);
        // The cap itself must decide the order here; if the fit settled on fewer poles, the two
        // lists would belong to different models.
        ASSERT_EQ(own.order, order);
        ASSERT_EQ(poles.size(), own.warpedPoles.size()) << "order " << order;
        for (const Complex q : own.warpedPoles)
            EXPECT_NEAR(std::abs(poles[nearest(poles, q)] - q), 0.0, 1e-9) << "order " << order;
    }
    std::vector<Complex> poles;
    // The decomposition can be reduced but not extended, so one order more is refused.
    EXPECT_EQ(reducedModelPoles(decomposition, decomposition.order + 1, poles), FIR2FIIR_INVALID_INPUT);
}

TEST_F(Fir2FiirStepsTest, PolesResiduesAndSectionsMatchNumpy)
{
    const double lambda = warpingCoefficient(fs);
    // Unlike the test of the decomposition, this one runs the whole chain on its own warped tail.
    // Errors add up along the way, which is why the tolerances widen from 1e-9 for poles to 1e-6
    // for residues and 1e-5 for numerators.
    std::vector<double> warped(warpedLength);
    ASSERT_EQ(warpImpulseResponse(tail(), tailLength(), lambda, warped.data()), OK);
    SubspaceModel model;
    ASSERT_EQ(findWarpedPoles(warped.data(), 2 * sectionCount - 2, model), OK);
    const auto poles = unwarpPoles(model.warpedPoles, lambda);

    const auto expectedPoles = complexRow(*reference, "pole_re", "pole_im");
    ASSERT_EQ(poles.size(), expectedPoles.size());
    EXPECT_EQ(complexPoleCount(poles), complexPoleCount(expectedPoles));

    std::vector<Complex> residues, byQr;
    Complex direct, directByQr;
    ASSERT_EQ(fitResidues(tail(), tailLength(), poles, residues, direct), OK);
    // The refined normal equations land on the QR solution.
    ASSERT_EQ(fitResidues(tail(), tailLength(), poles, byQr, directByQr, LeastSquaresMethod::householderQr),
              OK);
    ASSERT_EQ(byQr.size(), residues.size());
    // The tolerance is relative for residues larger than 1 and absolute for smaller ones, so tiny
    // residues aren't held to an unreachable precision.
    for (size_t k = 0; k < byQr.size(); ++k)
        EXPECT_NEAR(std::abs(residues[k] - byQr[k]), 0.0, 1e-9 * std::max(1.0, std::abs(byQr[k])))
            << "residue " << k;
    EXPECT_NEAR(std::abs(direct - directByQr), 0.0, 1e-9);
    const auto expectedResidues = complexRow(*reference, "res_re", "res_im");
    for (size_t k = 0; k < expectedPoles.size(); ++k)
    {
        // Residue i belongs to pole i, so one index found by pole picks both.
        const size_t i = nearest(poles, expectedPoles[k]);
        EXPECT_NEAR(std::abs(poles[i] - expectedPoles[k]), 0.0, 1e-9) << "pole " << k;
        EXPECT_NEAR(std::abs(residues[i] - expectedResidues[k]), 0.0, 1e-6) << "residue " << k;
    }
    EXPECT_NEAR(direct.real(), (*reference)["direct"][0], 1e-6);

    std::vector<Section> sections;
    ASSERT_EQ(makeSections(poles, residues, direct, sectionCount, sections), OK);
    ASSERT_EQ(static_cast<int>(sections.size()), sectionCount);
    const auto& expected = (*reference)["sections"];
    // The reference lists a1, a2, b0 and b1 per section and only the sections in use. The search
    // below covers as many of ours, so used must not exceed sectionCount.
    const size_t used = expected.size() / 4;
    for (size_t k = 0; k < used; ++k)
    {
        // Match by denominator: the order of the complex poles follows the eigenvalue solver.
        const auto it = std::min_element(
            sections.begin(), sections.begin() + used,
            [&](const Section& a, const Section& b)
            {
                return std::abs(a.a1 - expected[4 * k]) + std::abs(a.a2 - expected[4 * k + 1]) <
                       std::abs(b.a1 - expected[4 * k]) + std::abs(b.a2 - expected[4 * k + 1]);
            });
        EXPECT_NEAR(it->a1, expected[4 * k], 1e-6);
        EXPECT_NEAR(it->a2, expected[4 * k + 1], 1e-6);
        EXPECT_NEAR(it->b0, expected[4 * k + 2], 1e-5);
        EXPECT_NEAR(it->b1, expected[4 * k + 3], 1e-5);
    }
    // The list is always filled up to the requested count; the surplus sections are zero and add
    // nothing to the output.
    for (size_t k = used; k < sections.size(); ++k)
        EXPECT_TRUE(sections[k].a1 == 0 && sections[k].a2 == 0 && sections[k].b0 == 0 && sections[k].b1 == 0);
}

TEST(Fir2FiirSections, StabilityTest)
{
    struct Case
    {
        float a1, a2;
        bool stable;
    };
    // The poles are the roots of z^2 + a1 z + a2. For real a1 and a2, both lie inside the circle
    // when |a2| < 1 and |a1| < 1 + a2: 1.4 < 1.45 is stable, while 1.5 against 1.5 puts a root on
    // the circle and counts as unstable.
    const Case cases[] = {
        {-1.9f, 0.95f, true},  // complex pair of radius 0.975
        {-1.0f, 1.0f, false},  // complex pair on the circle
        {-1.5f, 0.5f, false},  // real roots 1 and 0.5
        {-1.4f, 0.45f, true},  // real roots 0.9 and 0.5
        {1.99f, 0.99f, false}, // real roots -0.99 and -1
        {-0.5f, 0.0f, true},   // first order, pole 0.5
        {1.0f, 0.0f, false},   // first order, pole -1
    };
    for (const auto& c : cases)
        EXPECT_EQ(isStable(c.a1, c.a2), c.stable) << c.a1 << " " << c.a2;
}

TEST(Fir2FiirSections, EachPoleIsBroughtInsideOnItsOwn)
{
    struct Case
    {
        Complex pole, expected;
    };
    // A pole outside is first mirrored to radius 1 / r at the same angle, and then the radius is
    // capped at 0.9999. The order matters: capping first would turn 1.02 into 0.9999 and not
    // 0.9804, a far slower decay.
    const Case cases[] = {
        {std::polar(1.02, 0.3), std::polar(1.0 / 1.02, 0.3)}, // growing pair: the decaying one
        {{1.3, 0.0}, {1.0 / 1.3, 0.0}},                       // growing real pole
        {std::polar(1.0, 0.2), std::polar(0.9999, 0.2)},      // on the circle
        {std::polar(0.99995, 0.1), std::polar(0.9999, 0.1)},  // just inside, above the limit
        {std::polar(1.00005, 0.1), std::polar(0.9999, 0.1)},  // reflected, still above the limit
        {std::polar(0.9998, 0.01), std::polar(0.9998, 0.01)}, // a slow mode stays as it is
        {{0.5, 0.0}, {0.5, 0.0}},
    };
    std::vector<Complex> warped;
    const double lambda = 0.9;
    for (const auto& c : cases)
    {
        EXPECT_NEAR(std::abs(insideTheCircle(c.pole) - c.expected), 0.0, 1e-12) << c.pole;
        // The warped eigenvalue whose unwarping gives this pole.
        warped.push_back((c.pole - lambda) / (1.0 - lambda * c.pole));
    }
    const auto poles = unwarpPoles(warped, lambda);
    // Only one pole of each complex pair was listed, and unwarpPoles adds its conjugate: five
    // pairs and two real poles make 12. complexPoleCount counts pairs, hence 5.
    ASSERT_EQ(poles.size(), 2 * 5u + 2u);
    EXPECT_EQ(complexPoleCount(poles), 5);
    // One pole beyond the circle shrinks no other: each lands where its own case says.
    for (const auto& c : cases)
    {
        const auto it = std::min_element(poles.begin(), poles.end(),
                                         [&](Complex a, Complex b)
                                         { return std::abs(a - c.expected) < std::abs(b - c.expected); });
        EXPECT_NEAR(std::abs(*it - c.expected), 0.0, 1e-9) << c.pole;
    }
    std::vector<Section> sections;
    // The residues only need to match the poles in number, since stability depends on the
    // denominators alone.
    ASSERT_EQ(makeSections(poles, std::vector<Complex>(poles.size(), 1.0), 0.0, 8, sections), OK);
    for (const auto& s : sections)
        EXPECT_TRUE(isStable(s.a1, s.a2));
}

/** A tail that is an exact sum of slow modes, fitted with those poles and one spurious pole beyond the
    circle (what the subspace fit gives at high orders): the residues still model the tail, and the
    spurious pole gets almost nothing. */
TEST(Fir2FiirSections, APoleBeyondTheCircleLeavesTheRestOfTheModel)
{
    const double lambda = 0.91537; // 48 kHz
    const Complex modes[] = {std::polar(0.9998, 0.004), std::polar(0.9995, 0.02), std::polar(0.999, 0.1)};
    const double amplitudes[] = {1.0, 0.5, 0.3};
    // Long enough for the slowest mode to decay: 0.9998^23000 is about 0.01.
    const int count = 23000;
    std::vector<float> tail(count);
    for (int n = 0; n < count; ++n)
    {
        double v = 0.0;
        for (int m = 0; m < 3; ++m)
            v += amplitudes[m] * std::real(std::pow(modes[m], static_cast<double>(n)));
        tail[n] = static_cast<float>(v);
    }
    std::vector<Complex> warped;
    // Both poles of each pair are listed this time, and the count of 8 below shows that a
    // conjugate already present isn't added twice. The last pole, at radius 1.0059, is mirrored to
    // about 0.9941.
    for (const Complex z : {modes[0], modes[1], modes[2], std::polar(1.0059, 1.1)})
    {
        warped.push_back((z - lambda) / (1.0 - lambda * z));
        warped.push_back(std::conj(warped.back()));
    }
    const auto poles = unwarpPoles(warped, lambda);
    ASSERT_EQ(poles.size(), 8u);
    std::vector<Complex> residues;
    Complex direct;
    ASSERT_EQ(fitResidues(tail.data(), count, poles, residues, direct), OK);
    double error = 0.0, energy = 0.0;
    for (int n = 0; n < count; ++n)
    {
        // Rebuilds the tail from the fit as the sum of residue times pole^n, with the direct term
        // at n = 0 only.
        Complex v = n == 0 ? direct : 0.0;
        for (size_t k = 0; k < poles.size(); ++k)
            v += residues[k] * std::pow(poles[k], static_cast<double>(n));
        error += std::norm(v - static_cast<double>(tail[n]));
        energy += std::pow(tail[n], 2.0);
    }
    // Error energy under 1e-8 of the tail's energy.
    EXPECT_LT(10.0 * std::log10(error / energy), -80.0);
    std::vector<Section> sections;
    ASSERT_EQ(makeSections(poles, residues, direct, 6, sections), OK);
    for (const auto& s : sections)
        EXPECT_TRUE(isStable(s.a1, s.a2));
}

TEST(Fir2FiirSections, TooManySectionsRefused)
{
    const std::vector<Complex> poles = {{0.5, 0.5}, {0.5, -0.5}, {0.2, 0.0}};
    std::vector<Section> sections;
    // The complex pair and the real pole would fit in two sections, yet two are refused and three
    // accepted: one section more than the poles take is required.
    EXPECT_EQ(makeSections(poles, {1.0, 1.0, 1.0}, 0.0, 2, sections), FIR2FIIR_FIIR_ADD_BQ_ERR);
    EXPECT_EQ(makeSections(poles, {1.0, 1.0, 1.0}, 0.0, 3, sections), OK);
}
