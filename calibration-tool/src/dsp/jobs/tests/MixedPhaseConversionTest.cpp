// The conversion job on a mixed-phase FIR with delay overrides: the stored FIIR filter must hold the
// FIR's magnitude (the reference from numpy/scipy, reference/mixed_phase_conversion_reference.py)
// within the stated bound, or the conversion is refused with a text that names what was refused.
#include "JobTestSupport.h"
#include "NamedReferenceRows.h"
#include "ReferenceData.h"

#include "dsp/jobs/FIRtoFIIRJobs.h"
#include "dsp/toolbox/FftPlans.h"
#include "dsp/toolbox/ToolboxAlloc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

using namespace ovrintoolbox;

namespace
{
constexpr std::uint32_t rate = 48000;
constexpr std::uint32_t channel = 1;

struct Outcome
{
    DspJobErrors errors;
    juce::StringArray reasons;
};

/** The 1/24-octave levels in dB of a response, as the reference script measures them. */
std::vector<double> bandLevels(const std::vector<float>& x, const std::vector<double>& centres)
{
    constexpr int n = 1 << 17;
    const RealFftDouble fft(n);
    FftBuffer<double> time(n);
    FftBuffer<std::complex<double>> spectrum(static_cast<size_t>(fft.bins()));
    std::fill(time.get(), time.get() + n, 0.0);
    std::copy(x.begin(), x.begin() + std::min<size_t>(x.size(), n), time.get());
    fft.forward(time.get(), spectrum.get());
    std::vector<double> levels;
    for (const double f : centres)
    {
        double sum = 0.0;
        int used = 0;
        for (int k = 0; k < fft.bins(); ++k)
        {
            const double hz = static_cast<double>(k) * rate / n;
            if (hz >= f * std::exp2(-1.0 / 48) && hz <= f * std::exp2(1.0 / 48))
            {
                sum += std::norm(spectrum[static_cast<size_t>(k)]);
                ++used;
            }
        }
        levels.push_back(10.0 * std::log10(sum / used));
    }
    return levels;
}

class MixedPhaseConversion : public jobtest::JobFixture
{
protected:
    void SetUp() override
    {
        // Another project rate: the conversion queues no quick validation.
        document->srPlay = 44100u;
        document->channels = 2u;
        juce::StringPairArray layout;
        layout.set("NbrOfFIRTaps", "1000");
        layout.set("NbrOfIIRSections", "30");
        document->topology["FIIR"] = {{rate, layout}};
        document->gainDelayInFilter = true;
        document->setChannelData(new ovrin::ChannelData(), channel);
        const auto fir = loadF32("mixed_phase_fir_48k.f32");
        ASSERT_EQ(fir.size(), 24000u);
        auto* taps = static_cast<float*>(otb_alloc(fir.size() * sizeof(float)));
        std::copy(fir.begin(), fir.end(), taps);
        document->getChannelFilters(channel).setMixedPhaseFIR(rate, taps, static_cast<int32_t>(fir.size()));
    }

    Outcome convert(float delayMs)
    {
        document->getChannelData(channel)->delayOverride_ms = delayMs;
        return run<FIRtoFIIRMixedPhaseJob>();
    }

    template <typename Job> Outcome run()
    {
        auto* manager = DspJobManager::getInstance();
        Outcome outcome;
        bool done = false;
        const auto id = manager->createTask("conversion");
        manager->startReportingGroup(
            id, nullptr,
            [&](std::uint32_t, void*, const DspJobErrors& errors, const juce::StringArray& reasons)
            {
                outcome = {errors, reasons};
                done = true;
            },
            1);
        manager->addJob(new Job(id, channel, document, rate), true);
        EXPECT_TRUE(testsupport::runMessageLoopUntil([&] { return done; }, 600000));
        return outcome;
    }

    /** The stored mixed-phase filter's one-second impulse response. */
    std::vector<float> storedResponse()
    {
        return responseOf(document->getChannelFilters(channel).forRate(rate).mixedPhaseFIIR);
    }

    static std::vector<float> responseOf(FIIR_FILTER_tag* filter)
    {
        std::vector<float> impulse(rate, 0.0f);
        impulse[0] = 1.0f;
        filter->process(filter, impulse.data(), impulse.data(), rate, 0, 1);
        fiirReset(filter);
        return impulse;
    }

    ovrin::OvrinDocument::Ptr document = new ovrin::OvrinDocument();
};

TEST_F(MixedPhaseConversion, DelayedFilterIsStoredOnlyWhereItHoldsItsFirWithinOneDecibel)
{
    const refdata::ReferenceData reference("mixed_phase_conversion_reference.txt");
    ASSERT_EQ(reference.scalar("peak_tap"), 783.0);
    const auto& centres = reference["centres_hz"];
    for (const double delayMs : {0.0, 2.0, 4.0, 4.5, 5.0, 6.0, 8.0, 10.0})
    {
        std::ostringstream named;
        named << delayMs; // as the script names its rows: 0, 4.5, ...
        const auto name = named.str();
        SCOPED_TRACE("delay override " + name + " ms");
        // The previous conversion's filter must not outlive a refused one.
        const auto outcome = convert(static_cast<float>(delayMs));
        const auto* stored = document->getChannelFilters(channel).forRate(rate).mixedPhaseFIIR;
        if (!outcome.errors.empty())
        {
            ASSERT_EQ(outcome.errors.size(), 1u);
            EXPECT_EQ(outcome.errors.at(channel), FIR2FIIR_INVALID_INPUT);
            EXPECT_EQ(stored, nullptr);
            ASSERT_EQ(outcome.reasons.size(), 1);
            const auto& text = outcome.reasons[0];
            std::cout << "[ figures  ] delay " << delayMs << " ms refused: " << text << "\n";
            EXPECT_TRUE(text.startsWith("Ch 2 : ")) << text;
            EXPECT_TRUE(text.contains(" 48000 Hz ")) << text;
            EXPECT_TRUE(text.contains(" " + juce::String(static_cast<float>(delayMs), 2) + " ms ")) << text;
            continue;
        }
        ASSERT_NE(stored, nullptr);
        const auto expected = reference["levels_db_" + name + "ms"];
        const auto actual = bandLevels(storedResponse(), centres);
        double worst = 0.0;
        for (size_t b = 0; b < centres.size(); ++b)
            worst = std::max(worst, std::fabs(actual[b] - expected[b]));
        EXPECT_LE(worst, 1.0);
        std::cout << "[ figures  ] delay " << delayMs << " ms: largest deviation " << worst << " dB\n";
    }
    // A bound that refused every conversion would pass the loop: the filter without a delay is kept.
    EXPECT_TRUE(convert(0.0f).errors.empty());
    EXPECT_NE(document->getChannelFilters(channel).forRate(rate).mixedPhaseFIIR, nullptr);
}

TEST_F(MixedPhaseConversion, MinimumPhaseFirTakesTheLongestOverride)
{
    // Its main impulse is at the start: 10 ms (480 samples) leaves it well within the 1000 taps.
    const refdata::ReferenceData reference("mixed_phase_conversion_reference.txt");
    const auto fir = loadF32("min_phase_fir_48k.f32");
    const Vector<float> taps{static_cast<int32_t>(fir.size()), const_cast<float*>(fir.data())};
    document->getChannelFilters(channel).setMinPhaseFIR(rate, &taps);
    document->getChannelData(channel)->delayOverride_ms = 10.0f;
    const auto outcome = run<FIRtoFIIRMinPhaseJob>();
    ASSERT_TRUE(outcome.errors.empty())
        << formatJobErrors(outcome.errors) << outcome.reasons.joinIntoString(";");
    auto* filter = document->getChannelFilters(channel).forRate(rate).minPhaseFIIR;
    ASSERT_NE(filter, nullptr);
    const auto actual = bandLevels(responseOf(filter), reference["centres_hz"]);
    const auto& expected = reference["min_levels_db_10ms"];
    double worst = 0.0;
    for (size_t b = 0; b < expected.size(); ++b)
        worst = std::max(worst, std::fabs(actual[b] - expected[b]));
    std::cout << "[ figures  ] minimum phase, delay 10 ms: largest deviation " << worst << " dB\n";
    EXPECT_LE(worst, 1.0);
}

TEST_F(MixedPhaseConversion, FirWhoseMainImpulseLiesPastTheTapsIsRefusedWithoutAnOverride)
{
    // The same FIR designed 6 ms later: no override moves it, yet its FIIR form cannot hold it.
    const auto fir = loadF32("mixed_phase_fir_48k.f32");
    const int shift = 288;
    auto* taps = static_cast<float*>(otb_alloc(fir.size() * sizeof(float)));
    std::fill(taps, taps + shift, 0.0f);
    std::copy(fir.begin(), fir.end() - shift, taps + shift);
    document->getChannelFilters(channel).setMixedPhaseFIR(rate, taps, static_cast<int32_t>(fir.size()));
    const auto outcome = convert(0.0f);
    ASSERT_EQ(outcome.errors.size(), 1u);
    EXPECT_EQ(outcome.errors.at(channel), FIR2FIIR_INVALID_INPUT);
    EXPECT_EQ(document->getChannelFilters(channel).forRate(rate).mixedPhaseFIIR, nullptr);
    ASSERT_EQ(outcome.reasons.size(), 1);
    std::cout << "[ figures  ] " << outcome.reasons[0] << "\n";
    EXPECT_TRUE(outcome.reasons[0].contains("impulse response differs")) << outcome.reasons[0];
}

// A FIR the conversion fails on (silence) leaves no earlier FIIR behind to be sent as if it were it.
TEST_F(MixedPhaseConversion, SilentFirLeavesNoEarlierFilterBehind)
{
    ASSERT_TRUE(convert(0.0f).errors.empty());
    ASSERT_NE(document->getChannelFilters(channel).forRate(rate).mixedPhaseFIIR, nullptr);
    auto* silence = static_cast<float*>(otb_alloc(24000 * sizeof(float)));
    std::fill(silence, silence + 24000, 0.0f);
    document->getChannelFilters(channel).setMixedPhaseFIR(rate, silence, 24000);
    const auto outcome = convert(0.0f);
    ASSERT_EQ(outcome.errors.size(), 1u);
    EXPECT_EQ(document->getChannelFilters(channel).forRate(rate).mixedPhaseFIIR, nullptr);
}
} // namespace
