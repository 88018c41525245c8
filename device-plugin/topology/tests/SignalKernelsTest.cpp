/*
 * Tests the signal kernels: zero padding, FFT convolution, the choice of a stretch from a long
 * response, and the logarithmic sweep. Results are compared with reference files or with small
 * inputs whose answer can be worked out by hand, mostly ramps and single impulses.
 */
#include "SignalKernels.h"

#include "ReferenceData.h"

#include <gtest/gtest.h>

#include <sstream>

using Eigen_DSP::FloatArray;

namespace
{
// Repeats -3 to 3 every seven samples. The first three values are -3, -2 and -1, so in the padding
// test real samples cannot be mistaken for padding.
FloatArray ramp(int n)
{
    FloatArray x(n);
    for (int i = 0; i < n; ++i)
        x[i] = static_cast<float>(i % 7) - 3.0f;
    return x;
}

FloatArray impulseAt(int length, int position)
{
    FloatArray x = FloatArray::Zero(length);
    x[position] = 1.0f;
    return x;
}

TEST(ZeropadTest, AppendsZerosUpToTheLength)
{
    const FloatArray x = ramp(3);
    EXPECT_TRUE(Eigen_DSP::zeropad(x, 3).isApprox(x));
    const FloatArray padded = Eigen_DSP::zeropad(x, 5);
    ASSERT_EQ(padded.size(), 5);
    EXPECT_TRUE(padded.head(3).isApprox(x));
    EXPECT_EQ(padded[3], 0.0f);
    EXPECT_EQ(padded[4], 0.0f);
}

TEST(FftConvolutionTest, MatchesNumpyConvolve)
{
    const FloatArray x = reference::floats("convolution_x.f32");
    const FloatArray y = reference::floats("convolution_y.f32");
    const FloatArray expected = reference::floats("convolution_xy.f32");
    const FloatArray z = Eigen_DSP::fftConvolution(x, y);
    ASSERT_EQ(z.size(), x.size() + y.size() - 1);
    // The tolerance scales with the largest expected value, as the rounding error of an FFT
    // follows the size of the whole signal and not of each sample.
    EXPECT_LT((z - expected).abs().maxCoeff(), 1e-5f * expected.abs().maxCoeff());
}

TEST(FftConvolutionTest, LengthsAndIdentity)
{
    // 100 + 29 - 1 is 128, a power of two, and the next case is just past it. A padded transform
    // length that leaked into the result would show in one of them.
    EXPECT_EQ(Eigen_DSP::fftConvolution(ramp(100), ramp(29)).size(), 128);
    EXPECT_EQ(Eigen_DSP::fftConvolution(ramp(100), ramp(30)).size(), 129);
    const FloatArray y = ramp(37);
    const FloatArray z = Eigen_DSP::fftConvolution(impulseAt(1, 0), y);
    EXPECT_TRUE(z.isApprox(y, 1e-6f));
    EXPECT_NEAR(Eigen_DSP::fftConvolution(impulseAt(1, 0) * 2.0f, impulseAt(1, 0) * 3.0f)[0], 6.0f, 1e-6f);
    // An empty operand gives an empty result; the length formula alone would give 0 + 37 - 1 = 36.
    EXPECT_EQ(Eigen_DSP::fftConvolution(FloatArray(), y).size(), 0);
}

TEST(Fir2firfirTest, ChoosesTheStretchOfTheNumpyEnergyRule)
{
    std::istringstream cases(reference::text("stretch_starts.txt"));
    std::string line;
    int checked = 0;
    while (std::getline(cases, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        int response = 0, n = 0, limit = 0, expected = 0;
        // Each line holds the response number, the stretch length, the limit and the expected
        // start.
        std::istringstream(line) >> response >> n >> limit >> expected;
        const FloatArray x = reference::floats("stretch_response_" + std::to_string(response) + ".f32");
        // No valid start is negative, so a start that was never written is noticed.
        int start = -1;
        const FloatArray stretch = Eigen_DSP::fir2firfir(x, n, &start, limit);
        EXPECT_EQ(start, expected) << line;
        ASSERT_EQ(stretch.size(), n);
        EXPECT_TRUE(stretch.isApprox(x.segment(start, n))) << line;
        ++checked;
    }
    // Guards against an empty or shortened case file, with which the loop would pass without
    // testing enough.
    EXPECT_EQ(checked, 8);
}

TEST(Fir2firfirTest, PutsAnImpulseAtFortyPerCentOfTheStretch)
{
    // 40 per cent of 100 samples is 40, so the impulse at 1000 puts the start at 960. A limit of 0
    // means no cap.
    const FloatArray x = impulseAt(4000, 1000);
    int start = -1;
    EXPECT_EQ(Eigen_DSP::fir2firfir(x, 100, &start, 0)[40], 1.0f);
    EXPECT_EQ(start, 960);
    Eigen_DSP::fir2firfir(x, 100, &start, 500);
    EXPECT_EQ(start, 500) << "a positive limit caps the start";

    // A stretch reaching past the end of x is filled with zeros.
    const FloatArray late = impulseAt(1010, 1000);
    // From 960 only 50 samples of the 1010 are left, so the second half of the stretch has to be
    // zeros.
    const FloatArray stretch = Eigen_DSP::fir2firfir(late, 100, &start, 0);
    EXPECT_EQ(start, 960);
    EXPECT_EQ(stretch[40], 1.0f);
    EXPECT_EQ(stretch.tail(50).abs().maxCoeff(), 0.0f);
}

TEST(GenerateLogSweepTest, MatchesTheNumpySweep)
{
    Eigen_DSP::GainCurve curve(2, 2);
    // Each row is a frequency in Hz followed by its gain.
    curve << 1000.0f, 0.5f, 5000.0f, 2.0f;
    const FloatArray expected = reference::floats("sweep_4800.f32");
    const FloatArray sweep = Eigen_DSP::generateLogSweep(4800, 24000.0, 48000.0, 480, curve);
    ASSERT_EQ(sweep.size(), expected.size());
    EXPECT_LT((sweep - expected).abs().maxCoeff(), 2e-5f);
}

TEST(GenerateLogSweepTest, SilenceFadeAndGainSteps)
{
    Eigen_DSP::GainCurve flat(2, 2);
    flat << 10.0f, 0.25f, 10000.0f, 0.25f;
    // The sweep takes 144000 samples and 24000 of silence follow, 168000 in all.
    const FloatArray sweep = Eigen_DSP::generateLogSweep(144000, 24000.0, 48000.0, 24000, flat);
    ASSERT_EQ(sweep.size(), 168000);
    EXPECT_EQ(sweep.tail(24000).abs().maxCoeff(), 0.0f);
    // The last sweep sample has faded to zero, so the sweep meets the silence without a jump. The
    // level check below therefore stays within the first 100000 samples.
    EXPECT_NEAR(sweep[143999], 0.0f, 1e-7f);
    EXPECT_NEAR(sweep.head(100000).abs().maxCoeff(), 0.25f, 1e-3f);

    // Two rows at the same frequency: a step from G0 to G1 there, no ramp.
    Eigen_DSP::GainCurve unshaped(0, 2), step(2, 2);
    step << 1000.0f, 1.0f, 1000.0f, 3.0f;
    // A curve without rows applies no shaping, which makes this sweep the baseline for the stepped
    // one.
    const FloatArray plain = Eigen_DSP::generateLogSweep(4800, 24000.0, 48000.0, 0, unshaped);
    const FloatArray stepped = Eigen_DSP::generateLogSweep(4800, 24000.0, 48000.0, 0, step);
    // The sample at which the sweep, rising exponentially from 10 to 24000 Hz, reaches 1000 Hz:
    // 4800 * ln(100) / ln(2400) is about 2840.06, rounded to 2840.
    const int k = static_cast<int>(4800 * std::log(1000.0 / 10.0) / std::log(24000.0 / 10.0) + 0.5);
    EXPECT_TRUE(stepped.head(k).isApprox(plain.head(k)));
    EXPECT_TRUE(stepped.segment(k, 4000 - k).isApprox(plain.segment(k, 4000 - k) * 3.0f));
}

} // namespace
