// The time correction of a two-way loudspeaker: the acoustic sum of a fourth-order Linkwitz-Riley
// crossover is a second-order all-pass, the excess phase the time correction exists to undo. The
// design must find the all-pass's zeros and its FIR must take the all-pass's group delay back out,
// checked against the all-pass's closed form.

#include "dsp/toolbox/ExcessPhaseZeros.h"
#include "dsp/toolbox/TimeCorrectionFir.h"
#include "dsp/toolbox/ToolboxAlloc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <vector>

using namespace ovrintoolbox;

namespace
{

constexpr int rate = 48000;
constexpr int responseLength = 24000;
constexpr int arrival = 480;

/** An audio-EQ-cookbook low-pass or high-pass section in double precision, independent of the
    toolbox's own. */
struct Section
{
    double b0, b1, b2, a1, a2;

    static Section cookbook(bool highPass, double hz, double q)
    {
        const double w0 = 2.0 * std::numbers::pi * hz / rate;
        const double c = std::cos(w0), alpha = std::sin(w0) / (2.0 * q), a0 = 1.0 + alpha;
        const double g = (highPass ? 1.0 + c : 1.0 - c) / 2.0;
        return {g / a0, (highPass ? -2.0 : 2.0) * g / a0, g / a0, -2.0 * c / a0, (1.0 - alpha) / a0};
    }

    std::vector<double> run(const std::vector<double>& x) const
    {
        std::vector<double> y(x.size());
        double w1 = 0.0, w2 = 0.0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            const double w = x[i] - a1 * w1 - a2 * w2;
            y[i] = b0 * w + b1 * w1 + b2 * w2;
            w2 = w1;
            w1 = w;
        }
        return y;
    }

    /** The pole of the upper half plane (the sections here have complex poles). */
    std::complex<double> pole() const
    {
        return (-a1 + std::sqrt(std::complex<double>(a1 * a1 - 4.0 * a2))) / 2.0;
    }
};

/** A two-way loudspeaker crossed over at crossoverHz (fourth-order Linkwitz-Riley slopes), its
    bass roll-off, and a floor and a wall reflection that differ a little from position to position. */
std::vector<std::vector<float>> twoWayResponses(double crossoverHz, int positions)
{
    const Section low = Section::cookbook(false, crossoverHz, std::numbers::sqrt2 / 2.0);
    const Section high = Section::cookbook(true, crossoverHz, std::numbers::sqrt2 / 2.0);
    const Section bass = Section::cookbook(true, 55.0, 0.7);
    std::vector<std::vector<float>> responses;
    for (int p = 0; p < positions; ++p)
    {
        std::vector<double> impulse(responseLength, 0.0);
        impulse[arrival] = 1.0;
        const auto woofer = low.run(low.run(impulse));
        const auto tweeter = high.run(high.run(impulse));
        std::vector<double> direct(responseLength);
        for (int i = 0; i < responseLength; ++i)
            direct[i] = woofer[i] + tweeter[i];
        direct = bass.run(direct);
        std::vector<float> response(direct.begin(), direct.end());
        for (const auto& [delay, gain] : {std::pair{120 + 11 * p, 0.5}, std::pair{290 + 17 * p, -0.35}})
            for (int i = 0; i + delay < responseLength; ++i)
                response[i + delay] += static_cast<float>(gain * direct[i]);
        responses.push_back(std::move(response));
    }
    return responses;
}

/** Group delay in samples of the FIR h at hz: Re(sum n h[n] e^-jwn / sum h[n] e^-jwn). */
double groupDelay(const float* h, int count, double hz)
{
    std::complex<double> sum, weighted;
    const double w = 2.0 * std::numbers::pi * hz / rate;
    for (int n = 0; n < count; ++n)
    {
        const std::complex<double> term = std::polar(static_cast<double>(h[n]), -w * n);
        sum += term;
        weighted += term * static_cast<double>(n);
    }
    return (weighted / sum).real();
}

/** Group delay of the all-pass with poles p and conj(p): the sum over both poles of
    (1 - |p|^2) / |e^jw - p|^2. */
double allPassGroupDelay(std::complex<double> p, double hz)
{
    const std::complex<double> z = std::polar(1.0, 2.0 * std::numbers::pi * hz / rate);
    const double r2 = std::norm(p);
    return (1.0 - r2) / std::norm(z - p) + (1.0 - r2) / std::norm(z - std::conj(p));
}

} // namespace

TEST(CrossoverTimeCorrection, TheDesignUndoesTheCrossoversAllPass)
{
    // 16.33 ms: the time-correction length of a device taking 1000 FIR taps at 48 kHz.
    const float lengthMs = 16.33f;
    for (const double crossoverHz : {800.0, 2000.0})
    {
        SCOPED_TRACE(crossoverHz);
        auto responses = twoWayResponses(crossoverHz, 3);
        std::vector<float*> pointers;
        for (auto& r : responses)
            pointers.push_back(r.data());

        SingleChannelServerComputationInputData record;
        bool reverse = true;
        ASSERT_EQ(excessPhaseZerosForTimeCorrFilter(pointers.data(), 3, responseLength, rate,
                                                    record.excessPhaseZeros, reverse, lengthMs, 0.5f,
                                                    0.1f * lengthMs, false, false),
                  OK);
        EXPECT_FALSE(reverse);

        // The crossover's sum LP^2 + HP^2 = A(z) a(z*)/a(z): its excess-phase zeros are the
        // reciprocals of the sections' poles.
        const std::complex<double> pole =
            Section::cookbook(false, crossoverHz, std::numbers::sqrt2 / 2.0).pole();
        const std::complex<double> zero = 1.0 / std::conj(pole);
        bool found = false;
        for (const auto& z : record.excessPhaseZeros)
            found = found || (std::abs(z.normAngle - std::arg(zero) / std::numbers::pi) < 1e-3 &&
                              std::abs(z.radius / std::abs(zero) - 1.0) < 0.01);
        EXPECT_TRUE(found) << "no zero near " << std::arg(zero) / std::numbers::pi << " at radius "
                           << std::abs(zero) << " among " << record.excessPhaseZeros.size();

        record.reverseSign = reverse;
        record.sampleRate = rate;
        record.filterLengthMs = lengthMs;
        record.winLengthMs = 0.1f * lengthMs;
        record.magnDistThreshold = 0.75f;
        record.isValid = true;
        float* fir = nullptr;
        int taps = 0;
        ASSERT_EQ(timeCorrectionFir(record, rate, &fir, taps), OK);
        OtbPtr<float> firOwner(fir);

        // The time correction's group delay is its latency less the all-pass's: what the crossover
        // delays, it brings forward. A minimum-phase filter alone (no time correction) would leave
        // the all-pass's group delay, several samples apart across the band.
        double largestError = 0.0, allPassSpread = 0.0, lowest = 1e9, highest = -1e9;
        for (double hz = 200.0; hz <= 5000.0; hz *= 1.1)
        {
            const double expected = (taps - 1) - allPassGroupDelay(pole, hz);
            largestError = std::max(largestError, std::abs(groupDelay(fir, taps, hz) - expected));
            lowest = std::min(lowest, allPassGroupDelay(pole, hz));
            highest = std::max(highest, allPassGroupDelay(pole, hz));
        }
        allPassSpread = highest - lowest;
        std::printf(
            "crossover at %.0f Hz: %zu zeros; the all-pass's group delay %.2f samples apart from 200 Hz to "
            "5 kHz, the time correction off its inverse by at most %.3f samples\n",
            crossoverHz, record.excessPhaseZeros.size(), allPassSpread, largestError);
        EXPECT_GT(allPassSpread, 5.0);
        EXPECT_LT(largestError, 0.1 * allPassSpread)
            << "all-pass group delay " << allPassSpread << " samples apart";
    }
}
