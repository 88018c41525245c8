/*
 * Checks fir2fiir, which keeps the first taps of a FIR and models the rest as second-order
 * sections in parallel, by turning its result back into an impulse response. Simple synthetic FIRs
 * cover the input limits, the one-section case and a tail with known decays. The Fir2FiirReference
 * fixture rebuilds a FIR for a sample rate from stored biquads, and its tests compare the result
 * with stored numpy sections and with the toolbox's own conversion. fiirImpulse gives the samples
 * to compare, and magnitude gives the dB values for the frequency limits.
 */
#include "Fir2Fiir.h"
#include "FiirTestSupport.h"
#include "SyntheticRoom.h"
#include "dsp/toolbox/Fir2Fiir.h"
#include "dsp/toolbox/ToolboxAlloc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <stdexcept>

using namespace dualrate_test;
using Eigen_DSP::fir2fiir;

namespace
{

/** Both roots of z^2 + a1 z + a2 strictly inside the unit circle, computed with complex roots. */
void expectAllPolesInside(const std::vector<Eigen_DSP::SSection>& sections)
{
    for (size_t s = 0; s < sections.size(); ++s)
    {
        // Complex operands let the square root take a negative discriminant: a1 = 0 and a2 = 0.81
        // give root 1.8i and poles at +0.9i and -0.9i, both of size 0.9. With real operands the
        // root would be NaN.
        const std::complex<double> a1 = sections[s].a1, a2 = sections[s].a2;
        const std::complex<double> root = std::sqrt(a1 * a1 - 4.0 * a2);
        EXPECT_LT(std::abs((-a1 + root) / 2.0), 1.0) << "section " << s;
        EXPECT_LT(std::abs((-a1 - root) / 2.0), 1.0) << "section " << s;
    }
}

/** Decaying modes after a short head: a tail the subspace fit can model almost exactly. */
Eigen_DSP::FloatArray modalFir(int fs, int length, int taps)
{
    // The tail is two damped cosines and one plain decay, five poles together, so a fit with 30
    // sections has room to spare.
    Eigen_DSP::FloatArray fir(length);
    for (int i = 0; i < length; ++i)
    {
        if (i < taps)
        {
            fir[i] = 0.05f * std::sin(0.37f * static_cast<float>(i));
            continue;
        }
        const int n = i - taps;
        fir[i] = static_cast<float>(std::pow(0.9993, n) * std::cos(2 * M_PI * 70.0 / fs * n) +
                                    0.4 * std::pow(0.998, n) * std::cos(2 * M_PI * 900.0 / fs * n) +
                                    0.2 * std::pow(0.997, n));
    }
    return fir;
}

std::vector<double> magnitude(const std::vector<float>& h, int fs)
{
    return ovrintoolbox::refdata::magnitudeDb(h, fs);
}

/** Largest |a - b| in dB over the 1 Hz bins from 20 Hz to 20 kHz. */
double largestDifferenceDb(const std::vector<double>& a, const std::vector<double>& b)
{
    double largest = 0.0;
    // Bin k stands for k Hz, so the index is the frequency. The loop ends early at the shorter
    // spectrum, and a spectrum of 20 bins or fewer gives 0.
    for (size_t k = 20; k <= 20000 && k < a.size() && k < b.size(); ++k)
        largest = std::max(largest, std::abs(a[k] - b[k]));
    return largest;
}

} // namespace

TEST(Fir2Fiir, RefusesInputOutsideItsRange)
{
    const Eigen_DSP::FloatArray fir = Eigen_DSP::FloatArray::Ones(100);
    EXPECT_THROW(fir2fiir(fir, 100, 4, 48000.0), std::invalid_argument);
    EXPECT_THROW(fir2fiir(fir, -1, 4, 48000.0), std::invalid_argument);
    EXPECT_THROW(fir2fiir(fir, 10, 0, 48000.0), std::invalid_argument);
    EXPECT_THROW(fir2fiir(fir, 10, 257, 48000.0), std::invalid_argument);
    EXPECT_THROW(fir2fiir(fir, 10, 4, 0.0), std::invalid_argument);
}

TEST(Fir2Fiir, WarpsTheSamePhysicalFrequencyAtEveryRate)
{
    using Eigen_DSP::fir2fiir_detail::warpingCoefficient;
    EXPECT_NEAR(warpingCoefficient(44100.0), 0.9, 1e-15);
    EXPECT_NEAR(warpingCoefficient(48000.0), 0.915366, 5e-7);
    EXPECT_NEAR(warpingCoefficient(88200.0), 0.974679, 5e-7);
    EXPECT_NEAR(warpingCoefficient(96000.0), 0.978613, 5e-7);
}

TEST(Fir2Fiir, OneSectionHoldsOnlyTheDirectTerm)
{
    const Eigen_DSP::FloatArray fir = modalFir(48000, 4000, 100);
    // With one section the tail is expected as a single sample: b0 takes fir[100], which is 1.6
    // here, and zero a1, a2 and b1 make the section silent after it.
    const Eigen_DSP::FIIRCoefficients result = fir2fiir(fir, 100, 1, 48000.0);
    ASSERT_EQ(result.sections.size(), 1u);
    EXPECT_EQ(result.sections[0].a1, 0.0f);
    EXPECT_EQ(result.sections[0].a2, 0.0f);
    EXPECT_FLOAT_EQ(result.sections[0].b0, fir[100]);
    EXPECT_EQ(result.sections[0].b1, 0.0f);
}

TEST(Fir2Fiir, KeepsTheTapsAndModelsAModalTail)
{
    const int fs = 48000, taps = 256, length = 24000;
    const Eigen_DSP::FloatArray fir = modalFir(fs, length, taps);
    const Eigen_DSP::FIIRCoefficients result = fir2fiir(fir, taps, 30, fs);

    ASSERT_EQ(result.taps.size(), taps);
    EXPECT_TRUE((result.taps == fir.head(taps)).all());
    ASSERT_EQ(result.sections.size(), 30u);
    expectAllPolesInside(result.sections);

    const std::vector<float> impulse = fiirImpulse(result.taps, result.sections, length);
    // The head was compared exactly above, so the error is summed over the tail alone. A ratio
    // below 1e-6 puts the error more than 60 dB under the tail's energy.
    double error = 0.0, energy = 0.0;
    for (int i = taps; i < length; ++i)
    {
        error += std::pow(impulse[i] - fir[i], 2.0);
        energy += std::pow(fir[i], 2.0);
    }
    EXPECT_LT(error / energy, 1e-6);
}

/** The realistic correction FIRs of the reference script, one per rate. */
class Fir2FiirReference : public ::testing::TestWithParam<int>
{
protected:
    // A failed ASSERT in here keeps the test body from running, so no conversion is compared on a
    // FIR other than the one the script used.
    void SetUp() override
    {
        const ReferenceData data("fir2fiir_reference.txt");
        const std::string rate = std::to_string(GetParam());
        const auto& sizes = data["sizes_" + rate];
        fs = static_cast<int>(sizes[0]);
        length = static_cast<int>(sizes[1]);
        taps = static_cast<int>(sizes[2]);
        sectionCount = static_cast<int>(sizes[3]);
        fir = cascadeImpulse(data["biquads_" + rate], length);
        const auto check = data.floats("fir_check_" + rate);
        for (size_t i = 0; i < check.size(); ++i)
            ASSERT_EQ(fir[static_cast<Eigen::Index>(i)], check[i])
                << "FIR differs from the script's at " << i;
        numpySections = sectionsFromRow(data["sections_" + rate]);
    }

    int fs = 0, length = 0, taps = 0, sectionCount = 0;
    Eigen_DSP::FloatArray fir;
    std::vector<Eigen_DSP::SSection> numpySections;
};

TEST_P(Fir2FiirReference, MatchesTheNumpyConversion)
{
    const Eigen_DSP::FIIRCoefficients result = fir2fiir(fir, taps, sectionCount, fs);
    ASSERT_EQ(result.sections.size(), static_cast<size_t>(sectionCount));
    expectAllPolesInside(result.sections);
    // The stored sections run through the same recursion, where a pole outside the unit circle
    // would make the response grow and the comparison meaningless.
    expectAllPolesInside(numpySections);

    const std::vector<float> ours = fiirImpulse(result.taps, result.sections, length);
    // Both responses use our taps, so they differ in the sections' part alone.
    const std::vector<float> numpy = fiirImpulse(result.taps, numpySections, length);
    double error = 0.0, energy = 0.0;
    for (int i = taps; i < length; ++i)
    {
        error += std::pow(ours[i] - numpy[i], 2.0);
        energy += std::pow(fir[i], 2.0);
    }
    EXPECT_LT(error / energy, 1e-6);
    const double differenceDb = largestDifferenceDb(magnitude(ours, fs), magnitude(numpy, fs));
    std::printf("fir2fiir %d Hz: largest magnitude difference to numpy, 20 Hz-20 kHz: %.3g dB\n", fs,
                differenceDb);
    EXPECT_LT(differenceDb, 0.01);
}

TEST_P(Fir2FiirReference, AgreesWithTheToolboxConversion)
{
    const Eigen_DSP::FIIRCoefficients result = fir2fiir(fir, taps, sectionCount, fs);
    const std::vector<float> ours = fiirImpulse(result.taps, result.sections, length);

    FIIR_FILTER_tag* filter = nullptr;
    float* impulse = nullptr;
    // The toolbox takes the section count before the tap count, the reverse of our fir2fiir. Both
    // are ints here, so a swap would still compile.
    ASSERT_EQ(ovrintoolbox::fir2fiir(fir.data(), length, sectionCount, taps, fs, &filter, &impulse, length),
              0);
    const std::vector<float> toolbox(impulse, impulse + length);
    fiirRelease(filter);
    otb_free(impulse);

    const std::vector<float> original(fir.data(), fir.data() + length);
    const auto reference = magnitude(original, fs);
    // The two fits are compared by spectrum with 0.5 dB allowed, against 0.01 dB for numpy.
    // toolboxToFir is printed for comparison and has no limit.
    const double toToolbox = largestDifferenceDb(magnitude(ours, fs), magnitude(toolbox, fs));
    const double oursToFir = largestDifferenceDb(magnitude(ours, fs), reference);
    const double toolboxToFir = largestDifferenceDb(magnitude(toolbox, fs), reference);
    std::printf("fir2fiir %d Hz: largest magnitude difference, 20 Hz-20 kHz: to toolbox %.4f dB; "
                "to the FIR: ours %.4f dB, toolbox %.4f dB\n",
                fs, toToolbox, oursToFir, toolboxToFir);
    EXPECT_LT(toToolbox, 0.5);
    EXPECT_LT(oursToFir, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Rates, Fir2FiirReference, ::testing::Values(44100, 48000, 96000),
                         [](const auto& info) { return std::to_string(info.param); });
