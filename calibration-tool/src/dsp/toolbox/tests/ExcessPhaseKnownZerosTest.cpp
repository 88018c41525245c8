#include "dsp/toolbox/ExcessPhaseRoots.h"
#include "dsp/toolbox/ExcessPhaseZeros.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

using namespace ovrintoolbox;

namespace
{
struct Section
{
    double b0, b1, b2, a1, a2;
};

/** Filters x in place by b0 + b1 z^-1 + b2 z^-2 over 1 + a1 z^-1 + a2 z^-2, in double. */
void filter(std::vector<double>& x, const Section& s)
{
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (double& v : x)
    {
        const double y = s.b0 * v + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
        x2 = x1;
        x1 = v;
        y2 = y1;
        y1 = y;
        v = y;
    }
}

/** A second-order all-pass whose poles lie at radius r and angle ±theta: its zeros are the poles
    mirrored in the unit circle, at radius 1/r and the same angles. */
Section allPass2(double r, double theta)
{
    const double a1 = -2.0 * r * std::cos(theta), a2 = r * r;
    return {a2, a1, 1.0, a1, a2};
}

/** A first-order all-pass with its pole at a real p inside the circle: its zero at 1/p. */
Section allPass1(double p)
{
    return {-p, 1.0, 0.0, -p, 0.0};
}

/** Second-order Butterworth high-pass and low-pass sections at fc by the bilinear transform. */
Section butterworth2(double fc, int fs, bool highPass)
{
    const double k = std::tan(std::numbers::pi * fc / fs), q = std::numbers::sqrt2 / 2.0;
    const double norm = 1.0 / (1.0 + k / q + k * k);
    const double a1 = 2.0 * (k * k - 1.0) * norm, a2 = (1.0 - k / q + k * k) * norm;
    if (highPass)
        return {norm, -2.0 * norm, norm, a1, a2};
    return {k * k * norm, 2.0 * k * k * norm, k * k * norm, a1, a2};
}

/** A zero outside the unit circle, at hz (its angle times fs / 2pi) and radius. */
struct KnownZero
{
    double hz;
    double radius;
};

/** A loudspeaker's response at fs whose only zeros outside the circle are known: a delayed impulse
    through three all-passes (a pair of zeros at 1 kHz, radius 1/0.95; a pair at 300 Hz, radius 1/0.97;
    a real zero at 1/0.8), optionally band-limited by a second-order high-pass at 45 Hz and a
    fourth-order low-pass at 18 kHz, whose zeros lie on the circle. */
std::vector<float> responseWithKnownZeros(int fs, int len, bool bandLimited)
{
    std::vector<double> h(static_cast<size_t>(len), 0.0);
    h[300] = 1.0;
    const auto angle = [fs](double hz)
    {
        return 2.0 * std::numbers::pi * hz / fs;
    };
    filter(h, allPass2(0.95, angle(1000.0)));
    filter(h, allPass2(0.97, angle(300.0)));
    filter(h, allPass1(0.8));
    if (bandLimited)
    {
        filter(h, butterworth2(45.0, fs, true));
        filter(h, butterworth2(18000.0, fs, false));
        filter(h, butterworth2(18000.0, fs, false));
    }
    return {h.begin(), h.end()};
}
} // namespace

// The zeros the time correction finds are the response's own: each all-pass zero is found at its
// angle and within one step of the radius search, and none is made up inside the audio band (the
// band limits' zeros on the circle may come out just beyond it near half the rate, where nothing is
// corrected). A subwoofer keeps only the zeros up to 400 Hz.
TEST(ExcessPhaseZeros, FindsTheAllPassZerosOfALoudspeaker)
{
    struct Row
    {
        int fs;
        bool bandLimited;
        bool subwoofer;
    };
    const KnownZero allPassZeros[] = {{0.0, 1.0 / 0.8}, {300.0, 1.0 / 0.97}, {1000.0, 1.0 / 0.95}};
    for (const Row& row : {Row{48000, false, false}, Row{48000, true, false}, Row{96000, false, false},
                           Row{96000, true, false}, Row{48000, true, true}})
    {
        SCOPED_TRACE(testing::Message() << row.fs << " Hz" << (row.bandLimited ? ", band-limited" : "")
                                        << (row.subwoofer ? ", subwoofer" : ""));
        const int len = row.fs / 10;
        std::vector<std::vector<float>> positions(2, responseWithKnownZeros(row.fs, len, row.bandLimited));
        float* imps[] = {positions[0].data(), positions[1].data()};
        std::vector<cplxZeroPolarForm> zeros;
        bool reverse = false;
        ASSERT_EQ(excessPhaseZerosForTimeCorrFilter(imps, 2, len, row.fs, zeros, reverse, 37.17f, 0.5f,
                                                    3.717f, false, row.subwoofer),
                  OK);

        const auto hzOf = [&](const cplxZeroPolarForm& z)
        {
            return z.normAngle * row.fs / 2.0;
        };
        size_t expectedInBand = 0;
        for (const KnownZero& known : allPassZeros)
        {
            if (row.subwoofer && known.hz > 400.0)
                continue;
            ++expectedInBand;
            const auto found =
                std::find_if(zeros.begin(), zeros.end(),
                             [&](const cplxZeroPolarForm& z) { return std::abs(hzOf(z) - known.hz) < 2.0; });
            ASSERT_NE(found, zeros.end()) << "no zero found at " << known.hz << " Hz";
            EXPECT_NEAR(found->radius, known.radius, nextRootSearchRadius(known.radius) - known.radius)
                << known.hz << " Hz";
        }
        const auto inBand = std::count_if(zeros.begin(), zeros.end(),
                                          [&](const cplxZeroPolarForm& z) { return hzOf(z) < 20000.0; });
        EXPECT_EQ(static_cast<size_t>(inBand), expectedInBand);
    }
}
