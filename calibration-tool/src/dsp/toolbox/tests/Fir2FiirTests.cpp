#include "NamedReferenceRows.h"
#include "SyntheticRoom.h"
#include "dsp/toolbox/Fir2Fiir.h"
#include "dsp/toolbox/Fir2FiirSteps.h"
#include "dsp/toolbox/ToolboxAlloc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <vector>

using namespace ovrintoolbox;

namespace
{

struct FiirResult
{
    ERR_CODE code = OK;
    FIIR_FILTER_tag* filter = nullptr;
    std::vector<float> impulse;

    ~FiirResult() { fiirRelease(filter); }
};

void convert(const std::vector<float>& fir, int sections, int taps, int fs, int impulseLength,
             FiirResult& result)
{
    float* impulse = nullptr;
    result.code = fir2fiir(fir.data(), static_cast<int>(fir.size()), sections, taps, fs, &result.filter,
                           &impulse, impulseLength);
    if (impulse != nullptr)
        result.impulse.assign(impulse, impulse + impulseLength);
    otb_free(impulse);
}

/** Both roots of z^2 + a1 z + a2 strictly inside the unit circle, computed independently. */
void expectEverySectionStable(const FIIR_FILTER_tag* filter)
{
    for (unsigned s = 0; s < filter->sectionCount; ++s)
    {
        const float* record = filter->sections + s * fiirSectionFloats;
        const std::complex<double> a1 = record[0], a2 = record[1];
        const std::complex<double> root = std::sqrt(a1 * a1 - 4.0 * a2);
        EXPECT_LT(std::abs((-a1 + root) / 2.0), 1.0) << "section " << s;
        EXPECT_LT(std::abs((-a1 - root) / 2.0), 1.0) << "section " << s;
    }
}

/** Decaying modes after a short head: the tail is an exact sum of damped sinusoids. */
std::vector<float> modalFir(int fs, int length, int taps)
{
    std::vector<float> fir(length);
    for (int i = 0; i < taps; ++i)
        fir[i] = 0.05f * std::sin(0.37f * i) * std::exp(-0.004f * i);
    // Every mode carries a few percent of the singular values, so the 99 % point keeps them all.
    const double modes[][3] = {{0.9995, 60.0, 1.0}, {0.999, 150.0, 0.5}, {0.998, 1000.0, 0.3}};
    for (int n = 0; n < length - taps; ++n)
    {
        double v = 0;
        for (const auto& m : modes)
            v += m[2] * std::pow(m[0], n) * std::cos(2 * std::numbers::pi * m[1] / fs * n);
        fir[taps + n] = static_cast<float>(v);
    }
    return fir;
}

int defaultTaps(int fs)
{
    return (fs * 1000 / 48000 + 3) / 4 * 4;
}

} // namespace

TEST(Fir2Fiir, RefusesBadInput)
{
    const std::vector<float> fir(24000, 0.1f);
    FIIR_FILTER_tag* filter = nullptr;
    float* impulse = nullptr;
    EXPECT_EQ(fir2fiir(nullptr, 24000, 30, 1000, 48000, &filter, &impulse, 0), FIR2FIIR_INVALID_INPUT);
    EXPECT_EQ(fir2fiir(fir.data(), 24000, 30, 1000, 32000, &filter, &impulse, 0), FIR2FIIR_INVALID_INPUT);
    EXPECT_EQ(fir2fiir(fir.data(), 24000, 30, -1, 48000, &filter, &impulse, 0), FIR2FIIR_INVALID_INPUT);
    // A tail of 3839 samples at 48 kHz is shorter than 80 ms.
    EXPECT_EQ(fir2fiir(fir.data(), 4839, 30, 1000, 48000, &filter, &impulse, 0), FIR2FIIR_INVALID_INPUT);
    EXPECT_EQ(filter, nullptr);
    EXPECT_EQ(impulse, nullptr);
}

TEST(Fir2Fiir, RefusesSectionCountsTheHankelSizeCannotFill)
{
    // A tail of little energy: the 99 % point is never reached before the cap, so without the check
    // the order search would run past the 767 singular values.
    std::vector<float> fir(24000, 0.0f);
    fir[0] = 1.0f;
    for (size_t i = 1000; i < fir.size(); ++i)
        fir[i] = 1e-9f * static_cast<float>((i * 7919) % 13) - 6e-9f;
    for (const int sections : {0, -3, fir2fiir_steps::largestSectionCount + 1, 1000})
    {
        FIIR_FILTER_tag* filter = nullptr;
        float* impulse = nullptr;
        EXPECT_EQ(fir2fiir(fir.data(), 24000, sections, 1000, 48000, &filter, &impulse, 480),
                  FIR2FIIR_INVALID_INPUT)
            << sections << " sections";
        EXPECT_EQ(filter, nullptr);
        EXPECT_EQ(impulse, nullptr);
    }
    EXPECT_EQ(fir2fiir_steps::largestSectionCount, 384);
    std::vector<double> warped(fir2fiir_steps::warpedLength, 0.0);
    fir2fiir_steps::SubspaceModel model;
    EXPECT_EQ(fir2fiir_steps::findWarpedPoles(warped.data(), fir2fiir_steps::hankelSize + 1, model),
              FIR2FIIR_INVALID_INPUT);
}

TEST(Fir2Fiir, OneSectionLeavesNoRoomForPoles)
{
    FiirResult result;
    convert(modalFir(48000, 6000, 1000), 1, 1000, 48000, 0, result);
    EXPECT_EQ(result.code, FIR2FIIR_POLE_SCALING_FAILED);
    EXPECT_EQ(result.filter, nullptr);
}

TEST(Fir2Fiir, MatchesNumpyReference)
{
    const refdata::ReferenceData reference("fir2fiir_reference.txt");
    const auto& sizes = reference["sizes"];
    const int fs = static_cast<int>(sizes[0]), taps = static_cast<int>(sizes[2]),
              sections = static_cast<int>(sizes[3]);
    const auto expected = reference["impulse"];
    FiirResult result;
    convert(reference.floats("fir"), sections, taps, fs, static_cast<int>(expected.size()), result);
    ASSERT_EQ(result.code, OK);
    expectEverySectionStable(result.filter);
    // The filter runs in single precision with poles close to the circle: compare relative to the peak.
    double peak = 0;
    for (double v : expected)
        peak = std::max(peak, std::abs(v));
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(result.impulse[i], expected[i], 1e-4 * peak) << "sample " << i;
}

TEST(Fir2Fiir, ReconstructsDampedModesWithDefaultLayout)
{
    // 48 kHz, 24000 taps, 1000 FIR taps, 30 sections: the object keeps 1000 taps and 30 sections
    // (the pole sections, the direct term, then empty ones).
    const int fs = 48000, length = 24000, taps = 1000;
    const auto fir = modalFir(fs, length, taps);
    FiirResult result;
    convert(fir, 30, taps, fs, fs, result);
    ASSERT_EQ(result.code, OK);
    EXPECT_EQ(result.filter->firLength, 1000u);
    EXPECT_EQ(result.filter->sectionCount, 30u);
    unsigned used = 0;
    for (unsigned s = 0; s < 30; ++s)
    {
        const float* r = result.filter->sections + s * fiirSectionFloats;
        used += (r[0] != 0 || r[1] != 0 || r[2] != 0 || r[3] != 0) ? 1 : 0;
    }
    EXPECT_EQ(used, 4u); // three mode sections and the direct term
    expectEverySectionStable(result.filter);

    // The pole model itself (double precision) reproduces the tail to better than -60 dB.
    using namespace fir2fiir_steps;
    const float* tail = fir.data() + taps;
    const int tailLength = length - taps;
    std::vector<double> warped(warpedLength);
    ASSERT_EQ(warpImpulseResponse(tail, tailLength, warpingCoefficient(fs), warped.data()), OK);
    SubspaceModel model;
    ASSERT_EQ(findWarpedPoles(warped.data(), 58, model), OK);
    EXPECT_EQ(model.order, 6); // twice the number of modes
    const auto poles = unwarpPoles(model.warpedPoles, warpingCoefficient(fs));
    std::vector<std::complex<double>> residues;
    std::complex<double> direct;
    ASSERT_EQ(fitResidues(tail, tailLength, poles, residues, direct), OK);
    double modelError = 0, tailEnergy = 0;
    for (int n = 0; n < tailLength; ++n)
    {
        std::complex<double> v = n == 0 ? direct : 0.0;
        for (size_t k = 0; k < poles.size(); ++k)
            v += residues[k] * std::pow(poles[k], static_cast<double>(n));
        modelError += std::norm(v - static_cast<double>(tail[n]));
        tailEnergy += std::pow(tail[n], 2.0);
    }
    EXPECT_LT(10 * std::log10(modelError / tailEnergy), -60.0);

    // The filter object runs single-precision sections; rounding their coefficients bounds its accuracy.
    double error = 0, energy = 0;
    for (int i = 0; i < length; ++i)
    {
        error += std::pow(result.impulse[i] - fir[i], 2.0);
        energy += std::pow(fir[i], 2.0);
    }
    for (int i = length; i < fs; ++i)
        error += std::pow(result.impulse[i], 2.0);
    EXPECT_LT(10 * std::log10(error / energy), -45.0);
}

TEST(Fir2Fiir, PoleOnTheCircleIsPulledInside)
{
    // An undamped sinusoid in the tail puts a pole on the unit circle.
    const int fs = 44100, length = 8000, taps = 500;
    std::vector<float> fir(length);
    fir[0] = 1.0f;
    for (int n = 0; n < length - taps; ++n)
        fir[taps + n] = 0.5f * std::cos(2 * std::numbers::pi * 100.0 / fs * n) + 0.3f * std::pow(0.995f, n);
    FiirResult result;
    convert(fir, 8, taps, fs, 0, result);
    ASSERT_EQ(result.code, OK);
    expectEverySectionStable(result.filter);
    for (unsigned s = 0; s < result.filter->sectionCount; ++s)
        EXPECT_LE(result.filter->sections[s * fiirSectionFloats + 1], 0.9999f * 0.9999f * 1.0001f);
}

TEST(Fir2Fiir, ZeroImpulseLengthLeavesTheBufferAlone)
{
    const auto fir = modalFir(48000, 6000, 1000);
    FIIR_FILTER_tag* filter = nullptr;
    float marker = 42.0f;
    float* impulse = &marker;
    ASSERT_EQ(fir2fiir(fir.data(), 6000, 30, 1000, 48000, &filter, &impulse, 0), OK);
    EXPECT_EQ(impulse, &marker);
    EXPECT_EQ(marker, 42.0f);
    fiirRelease(filter);
}

/** Realistic correction FIRs (the minimum-phase design on a synthetic room) at every rate with the
    default layout (500 ms, the device's default taps, 30 sections): every section stable, and the largest
   magnitude deviation from the FIR over 20 Hz to 20 kHz reported. */
class Fir2FiirRealistic : public ::testing::TestWithParam<int>
{
};

TEST_P(Fir2FiirRealistic, SectionsStableAndMagnitudeClose)
{
    const int fs = GetParam();
    const auto fir = refdata::correctionFir(fs, 500.0f, 1);
    ASSERT_FALSE(fir.empty());
    FiirResult result;
    convert(fir, 30, defaultTaps(fs), fs, fs, result);
    ASSERT_EQ(result.code, OK);
    expectEverySectionStable(result.filter);

    const auto firDb = refdata::magnitudeDb(fir, fs);
    const auto fiirDb = refdata::magnitudeDb(result.impulse, fs);
    double worst = 0, worstHz = 0;
    for (int k = 20; k <= 20000; ++k) // 1 Hz bins
        if (std::abs(fiirDb[k] - firDb[k]) > worst)
        {
            worst = std::abs(fiirDb[k] - firDb[k]);
            worstHz = k;
        }
    std::printf("fir2fiir %d Hz: largest deviation %.3f dB at %.0f Hz\n", fs, worst, worstHz);
    RecordProperty("maxDeviationDb", std::to_string(worst));
    EXPECT_LT(worst, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, Fir2FiirRealistic, ::testing::Values(44100, 48000, 88200, 96000));

TEST(Fir2FiirClosest, NothingToFitIsAClearFailure)
{
    const auto fir = modalFir(48000, 6000, 1000);
    FIIR_FILTER_tag* filter = nullptr;
    float* impulse = nullptr;
    Fir2FiirJudgedFit judged;
    // The judgement needs the impulse response, at any section count.
    for (const int sections : {30, 1})
    {
        EXPECT_EQ(fir2fiirClosest(fir.data(), 6000, sections, 1000, 48000, 40.0, &filter, &impulse, 0, judged),
                  FIR2FIIR_INVALID_INPUT)
            << sections;
        EXPECT_EQ(filter, nullptr);
        EXPECT_EQ(impulse, nullptr);
    }
}

TEST(Fir2FiirClosest, OneSectionKeepsTheFirPartAloneJudgedLikeAnyFit)
{
    // One section leaves the fit no room for a pole: the filter is the FIR part with its one section
    // empty, and its figures are those of the FIR's first taps alone.
    const int fs = 48000, taps = 1000;
    const auto fir = refdata::correctionFir(fs, 500.0f, 1);
    const int count = static_cast<int>(fir.size());
    FIIR_FILTER_tag* filter = nullptr;
    float* impulse = nullptr;
    Fir2FiirJudgedFit judged;
    ASSERT_EQ(fir2fiirClosest(fir.data(), count, 1, taps, fs, 20.0, &filter, &impulse, fs, judged), OK);
    ASSERT_NE(filter, nullptr);
    ASSERT_EQ(filter->sectionCount, 1u);
    for (unsigned f = 0; f < fiirSectionFloats; ++f)
        EXPECT_EQ(filter->sections[f], 0.0f) << f;
    EXPECT_EQ(judged.fittedSections, 0);
    std::vector<float> tapsAlone(fs, 0.0f);
    std::copy(fir.begin(), fir.begin() + taps, tapsAlone.begin());
    for (int i = 0; i < fs; ++i)
        ASSERT_EQ(impulse[i], tapsAlone[static_cast<size_t>(i)]) << i;
    const auto departure = fiirDeparture(fir.data(), count, tapsAlone.data(), fs, fs, 20.0);
    const auto error = fiirResponseErrorDb(fir.data(), count, tapsAlone.data(), fs);
    ASSERT_TRUE(departure && error && judged.departure && judged.responseErrorDb);
    EXPECT_EQ(judged.departure->band.deviationDb, departure->band.deviationDb);
    EXPECT_EQ(*judged.responseErrorDb, *error);
    EXPECT_EQ(judged.judgement.verdict, judgeFiirConversion(*departure, *error, 1).verdict);
    std::printf("one section at %d Hz: the FIR part alone departs %.2f dB at %.0f Hz, below 40 Hz %.2f dB\n", fs,
                departure->band.deviationDb, departure->band.atHz, departure->bassBand.deviationDb);
    fiirRelease(filter);
    otb_free(impulse);
}

TEST(Fir2FiirClosest, KeepsTheDevicesSectionsAndTheImpulseOfTheKeptFilter)
{
    const int fs = 48000, sections = 64;
    const auto fir = refdata::correctionFir(fs, 500.0f, 1);
    FIIR_FILTER_tag* filter = nullptr;
    float* impulse = nullptr;
    Fir2FiirJudgedFit judged;
    ASSERT_EQ(fir2fiirClosest(fir.data(), static_cast<int>(fir.size()), sections, defaultTaps(fs), fs, 20.0,
                              &filter, &impulse, fs, judged),
              OK);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->sectionCount, static_cast<unsigned>(sections));
    expectEverySectionStable(filter);
    EXPECT_GE(judged.fittedSections, 2);
    EXPECT_LE(judged.fittedSections, sections);
    ASSERT_TRUE(judged.departure.has_value());
    EXPECT_EQ(judged.judgement.verdict, FiirVerdict::stands);
    // The impulse handed back is the kept filter's own.
    std::vector<float> again(fs, 0.0f);
    again[0] = 1.0f;
    filter->process(filter, again.data(), again.data(), static_cast<unsigned>(fs), 0, 1);
    for (int i = 0; i < fs; ++i)
        ASSERT_EQ(again[i], impulse[i]) << "sample " << i;
    fiirRelease(filter);
    otb_free(impulse);
}

TEST(Fir2FiirImpulse, IsTheFiltersOwnProcessingForEveryLayout)
{
    // The impulse handed back is worked out without running the FIR part; it must still be, sample
    // for sample, what the returned filter gives: FIR parts whose length is no multiple of four (the
    // padded taps), an impulse shorter than the taps, and one section (the taps alone). The filter comes
    // back as it was made: run from its state, it gives the same samples.
    struct Case
    {
        int taps, sections, impulseLength;
        bool closest;
    };
    const int fs = 48000;
    const auto fir = modalFir(fs, 12000, 2000);
    for (const Case c : {Case{1000, 30, fs, false}, Case{1843, 30, fs, false}, Case{1843, 12, 1500, false},
                         Case{1843, 30, fs, true}, Case{1001, 1, 4000, true}, Case{1843, 8, 1500, true}})
    {
        const auto what = std::to_string(c.taps) + " taps, " + std::to_string(c.sections) + " sections, " +
                          std::to_string(c.impulseLength) + " samples" + (c.closest ? ", closest" : "");
        FIIR_FILTER_tag* filter = nullptr;
        float* impulse = nullptr;
        Fir2FiirJudgedFit judged;
        const int count = static_cast<int>(fir.size());
        const ERR_CODE code =
            c.closest ? fir2fiirClosest(fir.data(), count, c.sections, c.taps, fs, 20.0, &filter, &impulse,
                                        c.impulseLength, judged)
                      : fir2fiir(fir.data(), count, c.sections, c.taps, fs, &filter, &impulse, c.impulseLength);
        OtbPtr<float> impulseOwner(impulse);
        ASSERT_EQ(code, OK) << what;
        ASSERT_NE(filter, nullptr) << what;
        std::vector<float> again(static_cast<size_t>(c.impulseLength), 0.0f);
        again[0] = 1.0f;
        filter->process(filter, again.data(), again.data(), static_cast<unsigned>(c.impulseLength), 0, 1);
        for (int i = 0; i < c.impulseLength; ++i)
            ASSERT_EQ(again[static_cast<size_t>(i)], impulse[i]) << what << ", sample " << i;
        fiirRelease(filter);
    }
}
