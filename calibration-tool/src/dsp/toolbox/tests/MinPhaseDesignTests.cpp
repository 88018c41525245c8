#include "SyntheticRoom.h"
#include "dsp/toolbox/MinPhaseDesign.h"
#include "dsp/toolbox/ToolboxAlloc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

using namespace ovrintoolbox;
using Complex = std::complex<double>;

namespace
{

/** Audio-EQ-cookbook peaking section: gainDb at f0 with quality q. */
struct Peaking
{
    double f0, q, gainDb;

    void coefficients(double fs, double b[3], double a[3]) const
    {
        const double amp = std::pow(10.0, gainDb / 40.0), w0 = 2 * std::numbers::pi * f0 / fs,
                     alpha = std::sin(w0) / (2 * q);
        b[0] = 1 + alpha * amp;
        b[1] = -2 * std::cos(w0);
        b[2] = 1 - alpha * amp;
        a[0] = 1 + alpha / amp;
        a[1] = -2 * std::cos(w0);
        a[2] = 1 - alpha / amp;
    }
};

/** A room with a boost, a deep dip (its correction is held at +10 dB) and a shallow dip. */
const Peaking roomSections[] = {{1000, 1.0, 6.0}, {150, 1.0, -20.0}, {5000, 1.0, -5.0}};

double roomDb(double f, double fs)
{
    Complex h = 1.0;
    const Complex z1 = std::polar(1.0, -2 * std::numbers::pi * f / fs);
    for (const auto& s : roomSections)
    {
        double b[3], a[3];
        s.coefficients(fs, b, a);
        h *= (b[0] + b[1] * z1 + b[2] * z1 * z1) / (a[0] + a[1] * z1 + a[2] * z1 * z1);
    }
    return 20 * std::log10(std::abs(h));
}

std::vector<float> roomImpulse(int len, double fs)
{
    std::vector<double> x(len, 0.0);
    x[0] = 1.0;
    for (const auto& s : roomSections)
    {
        double b[3], a[3];
        s.coefficients(fs, b, a);
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (auto& v : x)
        {
            const double y = (b[0] * v + b[1] * x1 + b[2] * x2 - a[1] * y1 - a[2] * y2) / a[0];
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = y;
            v = y;
        }
    }
    return std::vector<float>(x.begin(), x.end());
}

/** The soft limit of a correction in dB: identity to +7, the joining cubic to +14, then +10. */
double softClipDb(double c)
{
    if (c <= 7)
        return c;
    if (c >= 14)
        return 10;
    const double t = (c - 7) / 7, h = 7;
    const double h00 = 2 * t * t * t - 3 * t * t + 1, h10 = t * t * t - 2 * t * t + t,
                 h01 = -2 * t * t * t + 3 * t * t;
    return h00 * 7 + h10 * h * 1.0 + h01 * 10;
}

using refdata::flatTarget;

struct Design
{
    MinPhaseFilterSet filters;
    ERR_CODE code = OK;

    Design(std::initializer_list<unsigned> rates, std::vector<float> response, int fs, float lengthMs,
           const targetParamS* target)
    {
        for (unsigned r : rates)
            filters[r] = nullptr;
        float* imps[] = {response.data(), response.data()};
        code =
            designMinPhaseFilters(imps, 2, static_cast<int>(response.size()), fs, target, &filters, lengthMs);
    }
    ~Design()
    {
        for (auto& [rate, record] : filters)
            if (record != nullptr)
            {
                otb_free(record->items);
                delete record;
            }
    }
    std::vector<float> fir(unsigned rate) const
    {
        const auto* r = filters.at(rate);
        return std::vector<float>(r->items, r->items + r->size);
    }
};

} // namespace

TEST(MinPhaseDesign, TapCountsAndFadePerRate)
{
    const auto target = flatTarget();
    Design design({44100, 48000, 96000}, roomImpulse(16384, 48000), 48000, 500.0f, &target);
    ASSERT_EQ(design.code, OK);
    EXPECT_EQ(design.filters.at(44100)->size, 22050);
    EXPECT_EQ(design.filters.at(48000)->size, 24000);
    EXPECT_EQ(design.filters.at(96000)->size, 48000);
    // The last 25 ms fade out: the final sample is scaled by the smallest window factor.
    const auto fir = design.fir(48000);
    EXPECT_LT(std::abs(fir.back()), 1e-6f);
}

TEST(MinPhaseDesign, MagnitudeFollowsClippedCorrection)
{
    const int fs = 48000;
    const auto target = flatTarget();
    Design design({48000, 96000}, roomImpulse(16384, fs), fs, 500.0f, &target);
    ASSERT_EQ(design.code, OK);
    const auto db = refdata::magnitudeDb(design.fir(48000), 2 * fs); // 0.5 Hz bins
    double worst = 0;
    for (int k = 100; k <= 30000; ++k) // 50 Hz to 15 kHz
    {
        const double expected = softClipDb(-roomDb(0.5 * k, fs));
        worst = std::max(worst, std::abs(db[k] - expected));
    }
    EXPECT_LT(worst, 0.5);
    // The deep dip asks for +20 dB and gets exactly +10 dB; the shallow one gets its boost (about
    // +5 dB) unchanged.
    EXPECT_NEAR(db[300], 10.0, 0.1);
    EXPECT_LT(-roomDb(5000, fs), 7.0);
    EXPECT_NEAR(db[10000], -roomDb(5000, fs), 0.1);

    // At 96 kHz the magnitude above 24 kHz is held at its 24 kHz value.
    const auto high = refdata::magnitudeDb(design.fir(96000), 2 * 96000);
    EXPECT_NEAR(high[60000], high[48000], 0.2);
    EXPECT_NEAR(high[300], 10.0, 0.1);
}

TEST(MinPhaseDesign, OutputIsMinimumPhase)
{
    // Every zero of a minimum-phase FIR lies inside the unit circle, so the phase of its transform
    // winds back to where it started around the whole circle (argument principle).
    const auto target = flatTarget();
    Design design({48000}, roomImpulse(16384, 48000), 48000, 30.0f, &target);
    ASSERT_EQ(design.code, OK);
    const auto fir = design.fir(48000);
    const int points = 1 << 17;
    double previous = 0, winding = 0;
    for (int i = 0; i <= points; ++i)
    {
        Complex sum = 0;
        const Complex step = std::polar(1.0, -2 * std::numbers::pi * i / points);
        Complex zk = 1.0;
        for (float h : fir)
        {
            sum += static_cast<double>(h) * zk;
            zk *= step;
        }
        // Phase of sum times z^(taps-1): the polynomial in z whose roots are the FIR's zeros.
        const double phase =
            std::arg(sum * std::polar(1.0, 2 * std::numbers::pi * i / points * (fir.size() - 1)));
        if (i > 0)
            winding += std::remainder(phase - previous, 2 * std::numbers::pi);
        previous = phase;
    }
    EXPECT_NEAR(winding / (2 * std::numbers::pi), static_cast<double>(fir.size() - 1), 1e-6);
}

TEST(MinPhaseDesign, RefusedInputsLeaveNoFilters)
{
    const auto target = flatTarget();
    const auto response = roomImpulse(4096, 48000);
    struct Case
    {
        const char* name;
        std::initializer_list<unsigned> rates;
        int len;
        float lengthMs;
        ERR_CODE expected;
    };
    const Case cases[] = {
        {"unsupported rate", {48000, 32000}, 4096, 500.0f, CHANGESPECTRUMSAMPLERATE_INVALID_INPUT},
        {"too short FIR", {48000}, 4096, 0.5f, DESIGNMINPHASEFILTERS_INVALID_INPUT},
        {"too short response", {48000}, 15, 500.0f, DESIGNMINPHASEFILTERS_INVALID_INPUT},
        {"no rates", {}, 4096, 500.0f, DESIGNMINPHASEFILTERS_INVALID_INPUT},
        {"FIR shorter than its fade", {48000}, 4096, 20.0f, APPLYHALFWINDOW_INVALID_INPUT},
    };
    for (const auto& c : cases)
    {
        std::vector<float> r(response.begin(), response.begin() + c.len);
        Design design(c.rates, r, 48000, c.lengthMs, &target);
        EXPECT_EQ(design.code, c.expected) << c.name;
        for (const auto& [rate, record] : design.filters)
            EXPECT_EQ(record, nullptr) << c.name;
    }
    Design nullTarget({48000}, response, 48000, 500.0f, nullptr);
    EXPECT_EQ(nullTarget.code, DESIGNMINPHASEFILTERS_INVALID_INPUT);
}

TEST(MinPhaseDesign, ExactZerosInTheSpectrumStayFinite)
{
    const auto target = flatTarget();
    std::vector<float> silent(4096, 0.0f);
    Design design({48000}, silent, 48000, 100.0f, &target);
    ASSERT_EQ(design.code, OK);
    for (float v : design.fir(48000))
        ASSERT_TRUE(std::isfinite(v));
}
