/*
 * Compares the convolution, correlation, spectrum, minimum-phase, smoothing, windowing and
 * soft-clip kernels with reference arrays loaded from files and with inputs whose answer is known
 * in closed form. Most outputs start as the null pointer of an OtbBlock: the kernel puts its own
 * block there and the OtbBlock frees it at the end of the scope. Other tests pass the address of a
 * pointer to their own buffer, and the kernel then writes into that buffer, in some cases over its
 * input. Refusal tests check the error code and often that the pointer is still null, meaning
 * nothing was allocated. The last two tests cover transforms planned on several threads and the
 * scaling of the double-precision FFT.
 */
#include "ReferenceData.h"

#include "dsp/toolbox/FftPlans.h"
#include "dsp/toolbox/Fftfilt.h"
#include "dsp/toolbox/ImpulseSpectrum.h"
#include "dsp/toolbox/SpectrumShaping.h"
#include "dsp/toolbox/ToolboxAlloc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>

using namespace ovrintoolbox;

TEST(Fftfilt, MatchesNumpyConvolve)
{
    auto x = loadF32("fftfilt_x.f32");
    const auto b = loadF32("fftfilt_b.f32");
    const auto expected = loadF32("fftfilt_y.f32");
    const int nx = static_cast<int>(x.size()), nb = static_cast<int>(b.size());
    // A full linear convolution has nx + nb - 1 samples; the reference must have that length
    // before the relative errors below may index it.
    const int full = nx + nb - 1;
    ASSERT_EQ(expected.size(), static_cast<size_t>(full));

    OtbBlock y;
    float* xp = x.data();
    ASSERT_EQ(fftfilt(&xp, nx, b.data(), nb, &y.data, full), OK);
    EXPECT_LT(relativeError(y.data, expected.data(), expected.size()), 1e-5);

    // Truncated into a caller block, and in place.
    std::vector<float> shorter(1000, 7.0f);
    float* sp = shorter.data();
    ASSERT_EQ(fftfiltInto(x.data(), nx, b.data(), nb, &sp, 1000), OK);
    EXPECT_LT(relativeError(shorter.data(), expected.data(), 1000), 1e-5);
    // This call comes last because it overwrites x, which the two calls above still need as input.
    // The check reads x.data() rather than xp, so it also shows that the result landed in the
    // caller's storage.
    ASSERT_EQ(fftfilt(&xp, nx, b.data(), nb, &xp, nx), OK);
    EXPECT_LT(relativeError(x.data(), expected.data(), static_cast<size_t>(nx)), 1e-5);
}

TEST(Fftfilt, UnitImpulseGivesTheFilter)
{
    std::vector<float> impulse(60, 0.0f);
    impulse[0] = 1.0f;
    const std::vector<float> b = {0.5f, -1.0f, 2.0f};
    // 62 is the full length 60 + 3 - 1. The prefill of 9 makes an output sample that was never
    // written fail the check, including the zeros after the third tap.
    std::vector<float> y(62, 9.0f);
    float* yp = y.data();
    ASSERT_EQ(fftfiltInto(impulse.data(), 60, b.data(), 3, &yp, 62), OK);
    for (int i = 0; i < 62; ++i)
        EXPECT_NEAR(y[static_cast<size_t>(i)], i < 3 ? b[static_cast<size_t>(i)] : 0.0f, 1e-6f) << i;
}

TEST(Fftfilt, RefusesBadArguments)
{
    std::vector<float> x(100, 1.0f), b(4, 1.0f);
    float* xp = x.data();
    struct Case
    {
        const char* name;
        int nx, nb, ny;
        bool inPlace;
    };
    // The in-place row asks for 103 samples, the full length 100 + 4 - 1, which does not fit over
    // an input of 100. The last row claims far more taps than the 4 that b holds, so the refusal
    // has to come before the taps are read.
    const Case cases[] = {{"short signal", 49, 4, 49, false},
                          {"one tap", 100, 1, 100, false},
                          {"no output", 100, 4, 0, false},
                          {"in place, other length", 100, 4, 103, true},
                          {"too many taps", 100, (1 << 20) + 1, 100, false}};
    for (const Case& c : cases)
    {
        OtbBlock y;
        float** out = c.inPlace ? &xp : &y.data;
        EXPECT_EQ(fftfilt(&xp, c.nx, b.data(), c.nb, out, c.ny), FFTFILT_INVALID_INPUT) << c.name;
        // For the in-place row y.data is not the output, so this check only carries weight for the
        // rows that write through it.
        EXPECT_EQ(y.data, nullptr) << c.name;
    }
    float* none = nullptr;
    EXPECT_EQ(fftfilt(&xp, 100, nullptr, 4, &none, 100), FFTFILT_INVALID_INPUT);
}

TEST(Fftfilt, TransformLengthFollowsTheCostTable)
{
    struct Case
    {
        int nx, nb, length;
        long long blocks;
    };
    // With a transform of N points, one block yields N - nb + 1 new samples, and the block count
    // is nx divided by that, rounded up. For 10000 samples and 100 taps, 1024 - 100 + 1 = 925 and
    // 10000 / 925 = 10.8, so 11 blocks; for 48000 and 1024, 8192 - 1024 + 1 = 7169 gives 7. In the
    // last two rows a block yields a single sample, hence 100 blocks.
    const Case cases[] = {
        {10000, 100, 1024, 11}, {48000, 1024, 8192, 7}, {100, 2, 2, 100}, {100, 1 << 20, 1 << 20, 100}};
    for (const Case& c : cases)
    {
        const FftfiltPlan plan = chooseFftfiltLength(c.nx, c.nb);
        EXPECT_EQ(plan.fftLength, c.length) << c.nx << " " << c.nb;
        EXPECT_EQ(plan.blocks, c.blocks) << c.nx << " " << c.nb;
    }
}

TEST(Xcorr, MatchesNumpyCorrelate)
{
    const auto x = loadF32("xcorr_x.f32");
    const auto y = loadF32("xcorr_y.f32");
    const auto expected = loadF32("xcorr_out.f32");
    OtbBlock out;
    ASSERT_EQ(xcorr(x.data(), 500, y.data(), 700, &out.data, 700), OK);
    EXPECT_LT(relativeError(out.data, expected.data(), expected.size()), 1e-5);
}

TEST(Xcorr, FindsADelayAndRefusesTooManyLags)
{
    std::vector<float> x(400), y(400, 0.0f);
    // The square modulo 97 repeats after 97 samples, so the correlation peak at lag 7 would return
    // near lag 104. Only 50 lags are requested, which leaves one peak to find.
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = std::sin(0.37f * static_cast<float>(i * i % 97));
    // y is x delayed by 7 samples with zeros in front, so output index k stands for y lagging x by
    // k. Swapping the two inputs would move the peak to a negative lag, outside the output.
    std::copy(x.begin(), x.end() - 7, y.begin() + 7);
    OtbBlock out;
    ASSERT_EQ(xcorr(x.data(), 400, y.data(), 400, &out.data, 50), OK);
    EXPECT_EQ(std::max_element(out.data, out.data + 50) - out.data, 7);

    OtbBlock refused;
    EXPECT_EQ(xcorr(x.data(), 400, y.data(), 400, &refused.data, 801),
              XCORR_INVALID_INPUT); // nextFftSize(800) = 800
    // Here the lag count is small and the first signal, at 99 samples, causes the refusal. Both
    // refused calls share one block, so the null check below covers the two of them.
    EXPECT_EQ(xcorr(x.data(), 99, y.data(), 400, &refused.data, 10), XCORR_INVALID_INPUT);
    EXPECT_EQ(refused.data, nullptr);
}

TEST(Spectrum, MatchesNumpyRfft)
{
    auto imps = loadF32("spectrum_imps.f32");
    const auto magnitude = loadF32("spectrum_magnitude.f32");
    const auto powerDb = loadF32("spectrum_power_db.f32");
    const auto setPower = loadF32("spectrum_set_power.f32");
    const auto setRms = loadF32("spectrum_set_rms.f32");
    const auto average = loadF32("spectrum_average.f32");
    // The file holds three responses of 300 samples end to end. 257 bins mean a transform of 2 *
    // (257 - 1) = 512 points, so the responses are zero-padded.
    float* rows[3] = {imps.data(), imps.data() + 300, imps.data() + 600};

    OtbBlock m, db, power, rms, mean;
    ASSERT_EQ(imp2spectrum(rows[0], 300, &m.data, 257, false, false), OK);
    EXPECT_LT(relativeError(m.data, magnitude.data(), 257), 1e-5);
    ASSERT_EQ(imp2spectrum(rows[0], 300, &db.data, 257, true, true), OK);
    // The decibel values are compared by absolute difference, because an error in dB is already a
    // ratio and a dB curve can pass through zero.
    for (int k = 0; k < 257; ++k)
        EXPECT_NEAR(db.data[k], powerDb[static_cast<size_t>(k)], 1e-3f) << k;
    ASSERT_EQ(imp2spectrumSet(rows, 3, 300, &power.data, 257, true), OK);
    EXPECT_LT(relativeError(power.data, setPower.data(), 257), 1e-5);
    ASSERT_EQ(imp2spectrumSet(rows, 3, 300, &rms.data, 257, false), OK);
    EXPECT_LT(relativeError(rms.data, setRms.data(), 257), 1e-5);
    ASSERT_EQ(impAvg(rows, 3, 300, &mean.data), OK);
    EXPECT_LT(relativeError(mean.data, average.data(), 300), 1e-6);
}

TEST(Spectrum, EdgeCases)
{
    std::vector<float> impulse(16, 0.0f);
    impulse[0] = 1.0f;
    OtbBlock flat, flatDb;
    // 9 bins give a transform of 2 * (9 - 1) = 16 points, just long enough for the 16 samples.
    // With the 8 bins used further down it would be 14 points, which is why those calls are
    // refused.
    ASSERT_EQ(imp2spectrum(impulse.data(), 16, &flat.data, 9, false, false), OK);
    ASSERT_EQ(imp2spectrum(impulse.data(), 16, &flatDb.data, 9, true, false), OK);
    for (int k = 0; k < 9; ++k)
    {
        EXPECT_FLOAT_EQ(flat.data[k], 1.0f);
        // The tolerance is much wider than the expected value, so an exact 0 dB passes as well.
        EXPECT_NEAR(flatDb.data[k], 8.7e-9f, 1e-6f);
    }

    // Longer than the transform: refused before anything is written.
    OtbBlock tooLong;
    EXPECT_EQ(imp2spectrum(impulse.data(), 16, &tooLong.data, 8, false, false), IMP2SPECTRUM_INVALID_INPUT);
    float* pair[2] = {impulse.data(), impulse.data()};
    EXPECT_EQ(imp2spectrumSet(pair, 2, 16, &tooLong.data, 8, true), IMP2SPECTRUM_INVALID_INPUT);
    EXPECT_EQ(tooLong.data, nullptr);

    // Two identical responses average to the one.
    OtbBlock set;
    ASSERT_EQ(imp2spectrumSet(pair, 2, 16, &set.data, 9, false), OK);
    for (int k = 0; k < 9; ++k)
        EXPECT_FLOAT_EQ(set.data[k], flat.data[k]);

    // impAvg allocates the output before it finds the null response.
    float* withNull[2] = {impulse.data(), nullptr};
    OtbBlock avg;
    EXPECT_EQ(impAvg(withNull, 2, 16, &avg.data), IMPAVG_INVALID_INPUT);
    // After this failure the caller still owns a block and has to free it; here the OtbBlock does
    // so. This differs from the refusals above, which leave the pointer null.
    EXPECT_NE(avg.data, nullptr);
}

TEST(Magn2MinPhase, KnownMinimumPhaseFirRoundTrips)
{
    for (int length : {20, 21})
    {
        const auto fir = loadF32("minphase_fir_" + std::to_string(length) + ".f32");
        const auto magn = loadF32("minphase_magn_" + std::to_string(length) + ".f32");
        ASSERT_EQ(magn.size(), 1025u);
        // The output length is passed by address but stays const, so the kernel only reads it.
        const int outLen = 64;
        OtbBlock out;
        ASSERT_EQ(magn2minphase(magn.data(), 1025, &out.data, &outLen), OK);
        // The output is longer than the filter, so the expectation is padded with zeros: energy
        // spread past the filter's last tap counts as an error too.
        std::vector<float> expected(64, 0.0f);
        std::copy(fir.begin(), fir.end(), expected.begin());
        EXPECT_LT(relativeError(out.data, expected.data(), 64), 2e-5) << length;
    }
}

TEST(Magn2MinPhase, FlatMagnitudeIsAnImpulseAndLengthsAreChecked)
{
    std::vector<float> ones(40, 1.0f);
    // 40 magnitudes belong to a transform of 2 * (40 - 1) = 78 points, so 78 is the longest output
    // possible. 79 is refused below for that reason, and 31 for being too short.
    int outLen = 78;
    OtbBlock out;
    ASSERT_EQ(magn2minphase(ones.data(), 40, &out.data, &outLen), OK);
    for (int i = 0; i < 78; ++i)
        EXPECT_NEAR(out.data[i], i == 0 ? 1.0f : 0.0f, 1e-6f);
    OtbBlock refused;
    for (int bad : {31, 79})
    {
        outLen = bad;
        EXPECT_EQ(magn2minphase(ones.data(), 40, &refused.data, &outLen), MAGN2MINPHASE_INVALID_INPUT) << bad;
    }
    // The loop left outLen at 79, which would be refused by itself. Setting it to 32, within the
    // 60 points that 31 magnitudes give, leaves the number of magnitudes as the reason for the
    // refusal.
    outLen = 32;
    EXPECT_EQ(magn2minphase(ones.data(), 31, &refused.data, &outLen), MAGN2MINPHASE_INVALID_INPUT);
    EXPECT_EQ(refused.data, nullptr);
}

TEST(OctMagnSmooth, FastAndDirectMatchTheFormula)
{
    auto magn = loadF32("smooth_in.f32");
    const int n = static_cast<int>(magn.size());
    for (const auto& [frac, file] :
         {std::pair{0.125f, "smooth_eighth.f32"}, std::pair{1.0f / 3.0f, "smooth_third.f32"}})
    {
        const auto expected = loadF32(file);
        OtbBlock fast, direct;
        ASSERT_EQ(octMagnSmooth(magn.data(), n, &fast.data, frac), OK);
        ASSERT_EQ(octMagnSmoothDirect(magn.data(), n, &direct.data, frac), OK);
        for (int i = 0; i < n; ++i)
        {
            // The tolerance follows the value of the bin itself, so quiet bins are held to the
            // same relative accuracy as loud ones. relativeError would measure them against the
            // largest bin and hide their errors.
            const float tolerance = 2e-6f * std::fabs(expected[static_cast<size_t>(i)]);
            ASSERT_NEAR(fast.data[i], expected[static_cast<size_t>(i)], tolerance) << frac << " bin " << i;
            ASSERT_NEAR(direct.data[i], expected[static_cast<size_t>(i)], tolerance) << frac << " bin " << i;
        }
    }
}

TEST(OctMagnSmooth, PropertiesAndRefusals)
{
    std::vector<float> constant(3000, 2.5f);
    std::vector<float> out(3000, 0.0f);
    float* op = out.data();
    // Averaging a constant returns the constant only if the window weights are normalised at every
    // bin, including near the upper end where a window could run out of data.
    ASSERT_EQ(octMagnSmooth(constant.data(), 3000, &op, 0.2f), OK);
    for (float v : out)
        ASSERT_NEAR(v, 2.5f, 1e-5f);

    // In place, with the unsmoothed first bins kept exactly.
    std::vector<float> ramp(500);
    std::iota(ramp.begin(), ramp.end(), 1.0f);
    const std::vector<float> original = ramp;
    float* rp = ramp.data();
    ASSERT_EQ(octMagnSmooth(ramp.data(), 500, &rp, 0.5f), OK);
    // For half an octave this is 3 / 0.35355 + 1 = 9.49, rounded to 9, so bins 0 to 8 must come
    // back bit for bit. The copy in original is needed because the call overwrites ramp.
    const int firstSmoothed = static_cast<int>(std::lround(3.0f / static_cast<float>(0.5 * 0.7071) + 1.0f));
    for (int i = 0; i < firstSmoothed; ++i)
        EXPECT_EQ(ramp[static_cast<size_t>(i)], original[static_cast<size_t>(i)]);

    OtbBlock refused;
    EXPECT_EQ(octMagnSmooth(constant.data(), 3000, &refused.data, 0.04f), OCTMAGNSMOOTH_INVALID_INPUT);
    EXPECT_EQ(octMagnSmooth(constant.data(), 3000, &refused.data, 1.5f), OCTMAGNSMOOTH_INVALID_INPUT);
    EXPECT_EQ(octMagnSmooth(constant.data(), 7, &refused.data, 0.5f), OCTMAGNSMOOTH_INVALID_INPUT);
    // The width 0.041 passes the range check that 0.04 fails, but by the formula above smoothing
    // would start near bin 104, far beyond the 8 available.
    EXPECT_EQ(octMagnSmooth(constant.data(), 8, &refused.data, 0.041f),
              OCTMAGNSMOOTH_MEM_ALLOC_ERR); // no window fits
    EXPECT_EQ(refused.data, nullptr);
}

TEST(ApplyHalfWindow, MatchesTheFormula)
{
    auto data = loadF32("halfwindow_in.f32");
    const auto expected = loadF32("halfwindow_out.f32");
    ASSERT_EQ(applyHalfWindow(data.data(), 300, 100), OK);
    EXPECT_LT(relativeError(data.data(), expected.data(), 300), 1e-6);

    std::vector<float> ones(10, 1.0f);
    EXPECT_EQ(applyHalfWindow(ones.data(), 10, 1), APPLYHALFWINDOW_INVALID_INPUT);
    EXPECT_EQ(applyHalfWindow(ones.data(), 10, 11), APPLYHALFWINDOW_INVALID_INPUT);
    // The two refused calls used the same vector, so the checks below also rely on them having
    // left the ones in place. The fade runs downwards: the first sample keeps its value and the
    // last is close to zero without having to reach it.
    ASSERT_EQ(applyHalfWindow(ones.data(), 10, 10), OK);
    EXPECT_FLOAT_EQ(ones[0], 1.0f);
    EXPECT_LT(ones[9], 0.03f);
}

TEST(SoftClipSpectrum, MatchesTheCubic)
{
    auto spectrumValues = loadF32("softclip_in.f32");
    const auto expected = loadF32("softclip_out.f32");
    float* sp = spectrumValues.data();
    ASSERT_EQ(softClipSpectrum(&sp, static_cast<int>(spectrumValues.size()), "pwr", 0.0f, 6.0f, 3.0f), OK);
    // A tolerance proportional to the expected value needs positive references, which holds for a
    // power spectrum without empty bins.
    for (size_t i = 0; i < spectrumValues.size(); ++i)
        ASSERT_NEAR(spectrumValues[i], expected[i], 1e-5f * expected[i]) << i;
}

TEST(SoftClipSpectrum, EdgeCases)
{
    struct Case
    {
        const char* name;
        const char* mode;
        float lo, hi, ceiling;
        ERR_CODE result;
    };
    // Each refused row breaks one rule and keeps the others: 7 over 6 uses a ceiling of 8 so that
    // lo stays below the ceiling. With lo equal to hi there is no range left for the cubic, yet
    // the call is valid and becomes a hard limit.
    const Case cases[] = {{"upper-case mode", "LIN", 0, 6, 3, SOFTCLIPSPECTRUM_INVALID_INDATA},
                          {"lo above hi", "lin", 7, 6, 8, SOFTCLIPSPECTRUM_INVALID_INDATA},
                          {"lo above ceiling", "lin", 4, 6, 3, SOFTCLIPSPECTRUM_INVALID_INDATA},
                          {"lo below -10", "lin", -11, 6, 3, SOFTCLIPSPECTRUM_INVALID_INDATA},
                          {"lo equal to hi", "lin", 0, 0, 3, OK}};
    for (const Case& c : cases)
    {
        // 0 dB, 6 dB (exactly hi for the first rows) and -20 dB as magnitudes.
        std::vector<float> values = {1.0f, 1.9952623f, 0.1f, 100.0f};
        float* vp = values.data();
        EXPECT_EQ(softClipSpectrum(&vp, 4, c.mode, c.lo, c.hi, c.ceiling), c.result) << c.name;
        if (c.result == OK)
        {
            EXPECT_NEAR(values[0], std::pow(10.0f, 3.0f / 20.0f), 1e-6f) << "at lo = hi the ceiling holds";
            // 0.1 is -20 dB, below lo, and must pass through unchanged, hence the exact
            // comparison.
            EXPECT_EQ(values[2], 0.1f);
        }
    }
    std::vector<float> values = {1.0f, 1.0f};
    float* vp = values.data();
    ASSERT_EQ(softClipSpectrum(&vp, 2, "lin", -3.0f, 0.0f, -1.0f), OK);
    // A magnitude of 1 is 0 dB, equal to hi, and comes out at the ceiling of -1 dB, about 0.891.
    EXPECT_NEAR(values[0], std::pow(10.0f, -1.0f / 20.0f), 1e-6f); // exactly at hi: the ceiling
}

TEST(FftPlans, KernelsRunOnSeveralThreadsAtOnce)
{
    // The spectra plan new lengths on every thread while the others transform: no result may depend
    // on it.
    auto x = loadF32("fftfilt_x.f32");
    const auto b = loadF32("fftfilt_b.f32");
    const auto expected = loadF32("fftfilt_y.f32");
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // t is captured by value because the loop goes on changing it while the threads run. The
    // signals are captured by reference and only read, and they outlive the threads because of the
    // join below.
    for (int t = 0; t < 6; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int round = 0; round < 20; ++round)
                {
                    // The requested length grows with thread and round and is capped at 2299, the
                    // full length 2000 + 300 - 1, so the comparison stays inside the convolution
                    // of the 2000 samples.
                    const int ny = 1000 + 37 * (t * 20 + round);
                    OtbBlock y;
                    if (fftfiltInto(x.data(), 2000, b.data(), 300, &y.data, std::min(ny, 2299)) != OK ||
                        relativeError(y.data, expected.data(), static_cast<size_t>(std::min(ny, 2299))) >
                            1e-5)
                        ++failures;
                    OtbBlock spectrum;
                    // The bin count 200 + 13 * round + t differs for each of the 120 calls, since
                    // t stays below 13. Every call therefore needs a transform length that no
                    // other call here uses, which forces planning while other threads transform.
                    if (imp2spectrum(x.data(), 300 + t, &spectrum.data, 200 + 13 * round + t, false, true) !=
                        OK)
                        ++failures;
                }
            });
    for (auto& thread : threads)
        thread.join();
    // The workers only count into an atomic; the verdict is given once on the main thread, after
    // the joins.
    EXPECT_EQ(failures.load(), 0);
}

TEST(FftPlans, DoublePrecisionRoundTrip)
{
    const int n = 96;
    FftBuffer<double> time(n);
    FftBuffer<std::complex<double>> spectrum(n / 2 + 1);
    for (int i = 0; i < n; ++i)
        time[static_cast<size_t>(i)] = std::cos(2.0 * M_PI * 5.0 * i / n);
    const RealFftDouble fft(n);
    ASSERT_TRUE(fft.valid());
    fft.forward(time.get(), spectrum.get());
    // Five whole cycles fit into the 96 samples, so the cosine falls on bin 5 with the value n / 2
    // = 48 and leaks nothing into bin 4.
    EXPECT_NEAR(spectrum[5].real(), n / 2.0, 1e-12);
    EXPECT_NEAR(std::abs(spectrum[4]), 0.0, 1e-12);
    fft.inverse(spectrum.get(), time.get());
    // The inverse is not normalised: a forward and an inverse transform together multiply by n, so
    // the caller divides. Sample 0 of the cosine is 1.
    EXPECT_NEAR(time[0] / n, 1.0, 1e-15);
}
