// The polarity decision of the excess-phase design on noise-free responses, whose spectra reach
// exact zeros near Nyquist: a loudspeaker and its inverted copy must get opposite answers.
#include "dsp/toolbox/ExcessPhaseZeros.h"
#include "dsp/toolbox/ImpulseSpectrum.h"
#include "dsp/toolbox/ToolboxAlloc.h"

#include "ReferenceSections.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

using namespace ovrintoolbox;
using namespace referencesections;

namespace
{
/** A 2nd-order Butterworth high-pass at 45 Hz times a 4th-order Butterworth low-pass at 18 kHz,
    optionally with a first-order all-pass at 2 kHz, its impulse arriving at sample 200. */
std::vector<float> loudspeaker(double fs, int length, bool withAllPass, float sign)
{
    std::vector<double> h(static_cast<size_t>(length), 0.0);
    h[200] = 1.0;
    highPass2(45.0, fs, std::numbers::sqrt2 / 2.0).run(h);
    lowPass2(18000.0, fs, 1.0 / (2.0 * std::cos(std::numbers::pi / 8.0))).run(h);
    lowPass2(18000.0, fs, 1.0 / (2.0 * std::cos(3.0 * std::numbers::pi / 8.0))).run(h);
    if (withAllPass)
        allPass1(2000.0, fs).run(h);
    std::vector<float> out(h.size());
    for (size_t i = 0; i < h.size(); ++i)
        out[i] = sign * static_cast<float>(h[i]);
    return out;
}

bool reverseSign(std::vector<float> h, int fs)
{
    float* imps[] = {h.data()};
    std::vector<cplxZeroPolarForm> zeros;
    bool reverse = false;
    const float lengthMs = 20.0f;
    EXPECT_EQ(excessPhaseZerosForTimeCorrFilter(imps, 1, static_cast<int>(h.size()), fs, zeros, reverse,
                                                lengthMs, 0.5f, 0.1f * lengthMs, false, false),
              OK);
    return reverse;
}
} // namespace

TEST(PolarityDecision, LoudspeakerAndItsInvertedCopyGetOppositeAnswers)
{
    // The all-pass (c + z^-1) / (1 + c z^-1), c = (K - 1) / (K + 1) < 0, has its zero at -1/c > 1 and
    // gain +1 at 0 Hz. The time correction builds a zero at +radius as the section
    // (g - z^-1) / (1 - g z^-1), g = 1 / radius = -c, which is minus that all-pass (gain -1 at 0 Hz):
    // the loudspeaker then reads as reversed, and the reversal undoes the section's sign, so that
    // the time-corrected loudspeaker keeps its polarity. Without the all-pass nothing turns the sign.
    // The time correction takes 44.1, 48, 88.2 and 96 kHz only (192 kHz is refused as input).
    for (const int fs : {44100, 48000, 88200, 96000})
        for (const bool withAllPass : {false, true})
        {
            SCOPED_TRACE(std::to_string(fs) + " Hz" + (withAllPass ? " with the all-pass" : ""));
            const int length = 4096;
            const bool asMeasured = reverseSign(loudspeaker(fs, length, withAllPass, 1.0f), fs);
            const bool inverted = reverseSign(loudspeaker(fs, length, withAllPass, -1.0f), fs);
            EXPECT_NE(asMeasured, inverted);
            EXPECT_EQ(asMeasured, withAllPass);
        }
}

TEST(PolarityDecision, MinimumPhaseOfASpectrumWithExactZerosStaysFinite)
{
    // 1 + z^-1 has its zero exactly at Nyquist: the transform's bin there is exactly 0.
    std::vector<float> h(64, 0.0f);
    h[10] = 1.0f;
    h[11] = 1.0f;
    std::vector<float> out(64, 0.0f);
    ASSERT_EQ(minimumPhaseOfResponse(h.data(), static_cast<int>(h.size()), out.data(), 64), OK);
    for (const float v : out)
        ASSERT_TRUE(std::isfinite(v));
    // The minimum-phase counterpart of a delayed 1 + z^-1 is 1 + z^-1 itself; the floored zero on
    // the unit circle leaves an error of about 1 / transform length... a few thousandths here.
    EXPECT_NEAR(out[0], 1.0f, 0.02f);
    EXPECT_NEAR(out[1], 1.0f, 0.02f);
    EXPECT_NEAR(out[2], 0.0f, 0.02f);

    // The same for the designed-magnitude path.
    std::vector<float> magnitude(257);
    for (size_t k = 0; k < magnitude.size(); ++k)
        magnitude[k] =
            static_cast<float>(std::abs(2.0 * std::cos(std::numbers::pi * static_cast<double>(k) / 512.0)));
    magnitude.back() = 0.0f;
    float* fir = nullptr;
    const int taps = 64;
    ASSERT_EQ(magn2minphase(magnitude.data(), static_cast<int>(magnitude.size()), &fir, &taps), OK);
    bool finite = true;
    for (int i = 0; i < taps; ++i)
        finite = finite && std::isfinite(fir[i]);
    EXPECT_TRUE(finite);
    EXPECT_NEAR(fir[0], 1.0f, 0.03f);
    EXPECT_NEAR(fir[1], 1.0f, 0.03f);
    otb_free(fir);
}

TEST(PolarityDecision, ResponseTooFaintForACorrelationIsRefusedForBothSigns)
{
    // At 1e-25 the products of the correlation (about 1e-50) underflow single precision: it is zero
    // everywhere and has no sign to read. A loudspeaker at 1e-20 still gets its answer.
    for (const float scale : {1e-20f, 1e-25f})
        for (const float sign : {1.0f, -1.0f})
        {
            SCOPED_TRACE("scale " + std::to_string(scale) + " sign " + std::to_string(sign));
            auto h = loudspeaker(48000, 4096, true, sign);
            for (auto& v : h)
                v *= scale;
            float* imps[] = {h.data()};
            std::vector<cplxZeroPolarForm> zeros;
            bool reverse = false;
            const ERR_CODE code = excessPhaseZerosForTimeCorrFilter(
                imps, 1, static_cast<int>(h.size()), 48000, zeros, reverse, 20.0f, 0.5f, 2.0f, false, false);
            if (scale > 1e-22f)
            {
                EXPECT_EQ(code, OK);
                EXPECT_EQ(reverse, sign > 0.0f);
            }
            else
                EXPECT_EQ(code, EXCESSPHASEZEROSFORTIMECORRFILTER_INVALID_INPUT);
        }
}
