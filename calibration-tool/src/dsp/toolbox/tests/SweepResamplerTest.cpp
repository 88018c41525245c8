/*
 * Tests the logarithmic sweep generator and the sample-rate converter. Sweeps are compared with a
 * stored reference and probed around the start of their fade, and a table of parameters covers the
 * limits. Conversions go through runResampl, which returns the output as a vector, and
 * interiorError then ignores the ends, where the filter reaches past the signal. The references
 * are analytic signals, scipy's output, libresample where it is built in, and exactConversion,
 * which evaluates the filter without a table and so can judge both the table-driven and the direct
 * form.
 */
#include "ReferenceData.h"

#include "dsp/toolbox/LogSweep.h"
#include "dsp/toolbox/Resampler.h"
#include "dsp/toolbox/ToolboxAlloc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#ifdef VELUMO_HAVE_LIBRESAMPLE
#include <libresample.h>
#endif

using namespace ovrintoolbox;

namespace
{
// Owns the block that generateLogSweep puts into items and returns it to otb_free at the end of
// the scope.
struct SweepVector : Vector<float>
{
    ~SweepVector() { otb_free(items); }
};
} // namespace

TEST(GenerateLogSweep, MatchesTheExponentialSweepFormula)
{
    const auto expected = loadF32("sweep_48k.f32");
    SweepVector sweep;
    // The arguments are 24000 sweep samples, 1000 samples of silence, the rate, start and end
    // frequency, and the width of the final fade in Hz. The silence is appended, which gives the
    // size of 25000.
    ASSERT_EQ(generateLogSweep(&sweep, 24000, 1000, 48000, 10.0, 200.0, 10.0), OK);
    ASSERT_EQ(sweep.size, 25000);
    EXPECT_EQ(sweep.items[0], 0.0f);
    EXPECT_LT(relativeError(sweep.items, expected.data(), 24000), 1e-5);
    for (int i = 24000; i < 25000; ++i)
        ASSERT_EQ(sweep.items[i], 0.0f);

    // The fade starts at sample 23589 (24000 ln 19 / ln 20 rounded): untouched there, faded after.
    SweepVector unfaded;
    // The frequency reaches 200 - 10 = 190 Hz, 19 times the start, at the sample named above. A 1
    // Hz fade could not begin before about sample 23960 (24000 ln 19.9 / ln 20), so around 23589
    // this second sweep is the bare signal to compare with.
    ASSERT_EQ(generateLogSweep(&unfaded, 24000, 0, 48000, 10.0, 200.0, 1.0), OK);
    EXPECT_EQ(sweep.items[23589], unfaded.items[23589]);
    EXPECT_NE(sweep.items[23590], unfaded.items[23590]);
    EXPECT_EQ(sweep.items[23588], unfaded.items[23588]);

    // A second call replaces the block.
    ASSERT_EQ(generateLogSweep(&sweep, 100, 0, 44100, 100.0, 1000.0, 0.0), OK);
    EXPECT_EQ(sweep.size, 100);
}

TEST(GenerateLogSweep, RefusesBadParameters)
{
    struct Case
    {
        const char* name;
        int samples, silence, rate;
        double start, end, fade;
        ERR_CODE result;
    };
    // Several rows sit one step past a limit: 24001 Hz against half of 48000, and one sample over
    // 20 s, whose exact length is accepted further down. A fade of 190 Hz would begin at 200 - 190
    // = 10 Hz, the start itself. With 8 samples and a 1.5 Hz fade, 8 ln 19.85 / ln 20 = 7.98
    // rounds to 8, the end of the sweep, so the window has no two samples to work on and its own
    // error code is passed on.
    const Case cases[] = {
        {"start below 0.1 Hz", 1000, 0, 48000, 0.05, 200, 0, GENERATELOGSWEEP_INVALID_INPUT},
        {"end above half the rate", 1000, 0, 48000, 10, 24001, 0, GENERATELOGSWEEP_INVALID_INPUT},
        {"end below start", 1000, 0, 48000, 200, 100, 0, GENERATELOGSWEEP_INVALID_INPUT},
        {"start equal to end", 1000, 0, 48000, 100, 100, 0, GENERATELOGSWEEP_INVALID_INPUT},
        {"fewer than 8 samples", 7, 0, 48000, 10, 200, 0, GENERATELOGSWEEP_INVALID_INPUT},
        {"negative silence", 1000, -1, 48000, 10, 200, 0, GENERATELOGSWEEP_INVALID_INPUT},
        {"longer than 20 s", 20 * 48000 + 1, 0, 48000, 10, 200, 0, GENERATELOGSWEEP_INVALID_INPUT},
        {"fade wider than half the rate", 1000, 0, 48000, 10, 200, 24001, GENERATELOGSWEEP_INVALID_INPUT},
        {"fade reaching the start", 1000, 0, 48000, 10, 200, 190, GENERATELOGSWEEP_INVALID_INPUT},
        {"rate 32000", 1000, 0, 32000, 10, 200, 0, GENERATELOGSWEEP_INVALID_INPUT},
        {"fade too narrow to cover two samples", 8, 0, 48000, 10, 200, 1.5, APPLYHALFWINDOW_INVALID_INPUT},
        {"exactly 20 s", 20 * 48000, 0, 48000, 10, 200, 0, OK},
        {"no fade at 1 Hz", 1000, 0, 96000, 10, 200, 1.0, OK},
    };
    for (const Case& c : cases)
    {
        SweepVector sweep;
        float marker = 0.0f;
        sweep.items = nullptr;
        // No successful call can produce a size of -5, so finding it afterwards proves that a
        // failed call left the struct alone.
        sweep.size = -5;
        EXPECT_EQ(generateLogSweep(&sweep, c.samples, c.silence, c.rate, c.start, c.end, c.fade), c.result)
            << c.name;
        if (c.result != OK)
        {
            EXPECT_EQ(sweep.size, -5) << c.name;
            EXPECT_EQ(sweep.items, nullptr) << c.name;
        }
        else
            EXPECT_EQ(sweep.size, c.samples + c.silence) << c.name;
        (void)marker;
    }
}

namespace
{
// The name is both part of the reference file names and the suffix of the generated test name, so
// it may hold only letters, digits and underscores.
struct ResampleCase
{
    const char* name;
    double factor;
};

// Takes the input by value because resampl wants the address of a non-const pointer. The result is
// copied into a vector before the OtbBlock frees the converter's block.
std::vector<float> runResampl(std::vector<float> input, double factor, int outCount)
{
    float* in = input.data();
    int count = static_cast<int>(input.size());
    OtbBlock out;
    EXPECT_EQ(resampl(&in, &count, &out.data, outCount, factor), OK);
    return std::vector<float>(out.data, out.data + outCount);
}

// Returns the largest absolute difference, leaving out margin samples at both ends. Writing the
// condition as i + margin avoids an unsigned subtraction that would wrap for short signals; if
// twice the margin covers the whole signal, nothing is compared and the result is 0.
double interiorError(const std::vector<float>& actual, const std::vector<float>& expected, size_t margin)
{
    double worst = 0.0;
    for (size_t i = margin; i + margin < expected.size(); ++i)
        worst = std::max(worst, std::fabs(static_cast<double>(actual[i]) - expected[i]));
    return worst;
}
} // namespace

class ResamplTest : public ::testing::TestWithParam<ResampleCase>
{
};

TEST_P(ResamplTest, MatchesTheAnalyticSignalAndScipy)
{
    const ResampleCase& c = GetParam();
    const auto input = loadF32("resample_in.f32");
    const auto analytic = loadF32(std::string("resample_") + c.name + "_analytic.f32");
    const auto poly = loadF32(std::string("resample_") + c.name + "_poly.f32");
    // A partial last sample counts as a whole one, and the reference must follow the same rule for
    // the arrays to line up.
    const int n = static_cast<int>(std::ceil(input.size() * c.factor));
    ASSERT_EQ(analytic.size(), static_cast<size_t>(n));
    const auto converted = runResampl(input, c.factor, n);
    // Away from the ends (where the filter runs into the zero padding) the converter reproduces
    // the band-limited signal to within its table resolution (phases are not interpolated) and
    // passband ripple; scipy's polyphase filter is less steep, hence its looser bound.
    const size_t margin = static_cast<size_t>(100 * std::max(1.0, c.factor));
    EXPECT_LT(interiorError(converted, analytic, margin), 5e-4) << c.name;
    EXPECT_LT(interiorError(converted, poly, margin), 2e-3) << c.name;
}

#ifdef VELUMO_HAVE_LIBRESAMPLE
TEST_P(ResamplTest, AgreesWithLibresample)
{
    const ResampleCase& c = GetParam();
    auto input = loadF32("resample_in.f32");
    const int n = static_cast<int>(std::ceil(input.size() * c.factor));
    const auto converted = runResampl(input, c.factor, n);

    void* handle = resample_open(1, c.factor, c.factor);
    ASSERT_NE(handle, nullptr);
    // The 1000 spare samples keep the buffer from limiting the output, so the count compared with
    // n below is libresample's own. The 1 after the input length marks the last block and makes it
    // flush its tail.
    std::vector<float> reference(static_cast<size_t>(n) + 1000, 0.0f);
    int used = 0;
    const int produced = resample_process(handle, c.factor, input.data(), static_cast<int>(input.size()), 1,
                                          &used, reference.data(), static_cast<int>(reference.size()));
    resample_close(handle);
    EXPECT_NEAR(produced, n, 1);
    // interiorError takes its range from the expected array, so the spare samples have to go
    // first.
    reference.resize(static_cast<size_t>(n));
    const size_t margin = static_cast<size_t>(100 * std::max(1.0, c.factor));
    EXPECT_LT(interiorError(converted, reference, margin), 1e-3) << c.name;
}
#endif

INSTANTIATE_TEST_SUITE_P(Ratios, ResamplTest,
                         ::testing::Values(ResampleCase{"48k_to_44k1", 147.0 / 160.0},
                                           ResampleCase{"44k1_to_48k", 160.0 / 147.0},
                                           ResampleCase{"up2", 2.0}, ResampleCase{"down2", 0.5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Resampl, OutputLengthRulesAndRefusals)
{
    std::vector<float> input(200);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = std::sin(0.05f * static_cast<float>(i));

    // Factor 1 passes the signal through the low-pass; more output than the conversion yields is zeros.
    const auto same = runResampl(input, 1.0, 210);
    for (size_t i = 60; i < 140; ++i)
        EXPECT_NEAR(same[i], input[i], 1e-3f) << i;
    for (size_t i = 200; i < 210; ++i)
        EXPECT_EQ(same[i], 0.0f);

    // In place: the block is replaced and the count follows.
    float* block = allocArray<float>(200);
    std::copy(input.begin(), input.end(), block);
    int count = 200;
    ASSERT_EQ(resampl(&block, &count, &block, 150, 0.75), OK);
    EXPECT_EQ(count, 150);
    otb_free(block);

    float* in = input.data();
    int tooFew = 99;
    OtbBlock out;
    EXPECT_EQ(resampl(&in, &tooFew, &out.data, 100, 1.0), RESAMPL_INVALID_INPUT);
    // The in-place call left count at 150. Restoring it to the real input length leaves the factor
    // 0.005 as the reason for the refusal.
    count = 200;
    EXPECT_EQ(resampl(&in, &count, &out.data, 100, 0.005), RESAMPL_INVALID_INPUT);
    EXPECT_EQ(out.data, nullptr);
}

TEST(Resampl, FilterTableFollowsTheWindowedSinc)
{
    const float* wing = resamplerFilterWing();
    EXPECT_FLOAT_EQ(wing[0], 0.9524f);
    // Value i of the table: the sinc at cut-off 0.4762 under a Kaiser window (beta 6).
    auto i0 = [](double x)
    {
        double sum = 1.0, term = 1.0;
        // Power series of the modified Bessel function I0, whose term k is the previous one times
        // (x / 2k) squared. For arguments up to 6 the terms shrink rapidly after the first few, so
        // 60 are more than double precision needs.
        for (int k = 1; k < 60; ++k)
        {
            term *= (x / 2 / k) * (x / 2 / k);
            sum += term;
        }
        return sum;
    };
    // Index 0 is left out because the formula divides by t; its limit is 2 * 0.4762 = 0.9524,
    // checked above. The last index, 143359, is the end of the wing, where the window has fallen
    // to 1 / I0(6) and not to zero.
    for (int i : {1, 1000, 4096, 70000, 143359})
    {
        const double t = M_PI * i / 4096.0;
        const double r = i / 143359.0;
        const double expected =
            std::sin(2 * 0.4762 * t) / t * i0(6 * std::sqrt(std::max(0.0, 1 - r * r))) / i0(6);
        EXPECT_NEAR(wing[i], expected, 1e-7) << i;
    }
}

TEST(Resampl, ClockDriftFactorsReproduceTheSignal)
{
    // Factors just below and above 1 (clock drift) take their own table paths; 0.02 stretches the
    // wing to its longest.
    const int count = 20000;
    std::vector<float> input(count);
    for (int i = 0; i < count; ++i)
        input[static_cast<size_t>(i)] = std::sin(2.0 * M_PI * 123.45 * i / 48000.0);
    for (double factor : {0.9995, 0.995, 1.0005, 0.02})
    {
        // At 0.02 this gives 400 output samples, and the margin of 50 at both ends still leaves
        // 300 to check.
        const int n = static_cast<int>(std::ceil(count * factor));
        const auto converted = runResampl(input, factor, n);
        double worst = 0.0;
        const int margin = factor < 0.5 ? 50 : 200; // the filter reaches 36 output samples either way
        for (int k = margin; k < n - margin; ++k)
            worst = std::max(worst, std::fabs(converted[static_cast<size_t>(k)] -
                                              std::sin(2.0 * M_PI * 123.45 * (k / factor) / 48000.0)));
        EXPECT_LT(worst, 1e-3) << factor; // unit amplitude; the table's ripple is about -64 dB
    }
}

namespace
{
/** The interpolator's filter at u zero crossings (not tabulated), scaled for the factor: what both
    forms approximate, each with its own rounding of the tap positions. */
double exactConversion(const std::vector<float>& x, double factor, int k)
{
    const auto i0 = [](double v)
    {
        double sum = 1.0, term = 1.0;
        for (int m = 1; m < 60; ++m)
        {
            term *= (v / (2.0 * m)) * (v / (2.0 * m));
            sum += term;
        }
        return sum;
    };
    const double cutoff = 0.5 * 0.9524, perCrossing = resamplerValuesPerCrossing;
    // u is the distance from the filter's centre in zero crossings. Positions at or past end count
    // as zero, as they lie outside the table, and u = 0 returns the limit of the sinc, since the
    // formula would divide zero by zero.
    const auto filter = [&](double u, int end)
    {
        const double index = u * perCrossing;
        if (index >= end)
            return 0.0;
        if (u == 0.0)
            return 2.0 * cutoff;
        const double r = index / (resamplerWingLength - 1);
        return std::sin(2.0 * cutoff * M_PI * u) / (M_PI * u) *
               i0(6.0 * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0(6.0);
    };
    // Output sample k lies at input time k / factor. For factor 2 and k = 5 that is 2.5: whole is
    // 2 and phase 0.5, so the left taps start at input 2 and the right taps at input 3, each half
    // a sample away.
    const double time = k / factor, whole = std::floor(time), phase = time - whole;
    // When the rate goes down, the distances shrink by the factor, which widens the filter in time
    // and lowers its cut-off to suit the output rate. The same factor on the sum keeps the gain at
    // one.
    const double scale = std::min(1.0, factor);
    double sum = 0.0;
    // The wing spans 143360 / 4096 = 35 crossings, so 40 taps a side suffice as long as the factor
    // is at least 35 / 40 = 0.875. A smaller factor would need a longer loop.
    for (int j = 0; j < 40; ++j)
    {
        const auto left = static_cast<long>(whole) - j, right = static_cast<long>(whole) + 1 + j;
        // Inputs before the start or after the end are skipped, which amounts to padding the
        // signal with zeros.
        if (left >= 0)
            sum += filter((phase + j) * scale, resamplerWingLength) * x[static_cast<size_t>(left)];
        if (right < static_cast<long>(x.size()))
            sum += filter((1.0 - phase + j) * scale, resamplerWingLength - 1) * x[static_cast<size_t>(right)];
    }
    return scale * sum;
}
} // namespace

TEST(Resampl, TableDrivenConversionNearOneIsAsExactAsTheDirectForm)
{
    // Broadband noise at full scale, so that every tap counts.
    const int count = 60000;
    std::vector<float> input(count);
    unsigned state = 11;
    for (float& v : input)
    {
        // Unsigned overflow wraps by definition, and the fixed seed repeats the same noise in
        // every run. The shift leaves 24 bits, which a float holds exactly, and dividing by 2^23
        // and subtracting 1 maps them to -1 up to just below 1.
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
    for (double factor : {0.99998, 0.9995, 0.995, 0.990001, 1.00002, 1.0005, 1.0884})
    {
        const int n = static_cast<int>(std::ceil(count * factor));
        std::vector<float> table(static_cast<size_t>(n)), direct(static_cast<size_t>(n));
        float* in = input.data();
        int inCount = count;
        float* out = table.data();
        ASSERT_EQ(resampl(&in, &inCount, &out, n, factor), OK);
        out = direct.data();
        ASSERT_EQ(resamplDirect(&in, &inCount, &out, n, factor), OK);
        double largestDifference = 0.0, energy = 0.0, tableError = 0.0, directError = 0.0;
        int checked = 0;
        for (int k = 0; k < n; ++k)
        {
            largestDifference =
                std::max(largestDifference, static_cast<double>(std::fabs(table[k] - direct[k])));
            energy += static_cast<double>(direct[k]) * direct[k];
            // exactConversion sums up to 80 taps with a Bessel series in each, so only every
            // seventh output is judged against it. The difference between the two forms is cheap
            // and covers all outputs.
            if (k % 7 == 0)
            {
                const double exact = exactConversion(input, factor, k);
                tableError += (table[k] - exact) * (table[k] - exact);
                directError += (direct[k] - exact) * (direct[k] - exact);
                ++checked;
            }
        }
        // Differences and errors are judged against the level of the direct form's output, so the
        // limits do not depend on how loud the noise is.
        const double rms = std::sqrt(energy / n);
        tableError = std::sqrt(tableError / checked);
        directError = std::sqrt(directError / checked);
        std::printf(
            "factor %.6f: largest difference %.1f dB, error %.1f dB (direct form %.1f dB), re the rms\n",
            factor, 20.0 * std::log10(largestDifference / rms), 20.0 * std::log10(tableError / rms),
            20.0 * std::log10(directError / rms));
        // The same samples to within the rounding both forms make, and as exact to within 1 dB.
        EXPECT_LT(largestDifference, 1e-3 * rms) << factor;
        // 1.122 is 10^(1/20), an amplitude ratio of 1 dB; the limit above, 1e-3 of the rms, is -60
        // dB.
        EXPECT_LT(tableError, 1.122 * directError) << factor;
    }
}
