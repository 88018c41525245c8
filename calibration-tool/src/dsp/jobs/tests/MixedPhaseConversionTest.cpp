// The conversion job on a mixed-phase FIR with delay overrides: the stored FIIR filter must hold the
// FIR's magnitude (the reference from numpy/scipy, reference/mixed_phase_conversion_reference.py)
// within the stated bound, or the conversion is refused with a text that names what was refused and
// what the user can do, and leaves no earlier filter of that FIR behind.
#include "JobTestSupport.h"
#include "NamedReferenceRows.h"
#include "ReferenceData.h"
#include "ReferenceSections.h"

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

    void setSections(int sections)
    {
        document->topology["FIIR"][rate].set("NbrOfIIRSections", juce::String(sections));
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
    // 7.1 and 8.5 ms: the range of the walk's calibrated delays.
    for (const double delayMs : {0.0, 2.0, 4.0, 4.5, 5.0, 6.0, 7.1, 8.0, 8.5, 10.0})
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
            // What the user can do: the main impulse at tap 783 leaves 216 samples within the 1000
            // taps, 4.5 ms at 48 kHz (4.6 ms would be 220).
            EXPECT_TRUE(text.contains("Switch \"Pre-compute delay and gain in filter\" off")) << text;
            EXPECT_TRUE(text.contains("lower the delay override to at most 4.5 ms.")) << text;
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

TEST_F(MixedPhaseConversion, FirWhoseMainImpulseLiesPastTheTapsIsRefusedWhatMovedIt)
{
    // The same FIR designed 6 ms later: no delay override moves it, yet its FIIR form cannot hold it.
    const auto fir = loadF32("mixed_phase_fir_48k.f32");
    const int shift = 288;
    // Refused before converting, whatever the device's section count.
    for (const auto& [sections, gainDb] : {std::pair{30, 0.0f}, std::pair{30, -3.0f}, std::pair{10, 0.0f}})
    {
        SCOPED_TRACE("gain override " + std::to_string(gainDb) + ", " + std::to_string(sections) +
                     " sections");
        setSections(sections);
        ASSERT_TRUE(convert(0.0f).errors.empty());
        auto* taps = static_cast<float*>(otb_alloc(fir.size() * sizeof(float)));
        std::fill(taps, taps + shift, 0.0f);
        std::copy(fir.begin(), fir.end() - shift, taps + shift);
        document->getChannelFilters(channel).setMixedPhaseFIR(rate, taps, static_cast<int32_t>(fir.size()));
        document->getChannelData(channel)->gainOverride_dB = gainDb;
        const auto outcome = convert(0.0f);
        ASSERT_EQ(outcome.errors.size(), 1u);
        EXPECT_EQ(outcome.errors.at(channel), FIR2FIIR_INVALID_INPUT);
        EXPECT_EQ(document->getChannelFilters(channel).forRate(rate).mixedPhaseFIIR, nullptr);
        ASSERT_EQ(outcome.reasons.size(), 1);
        const auto& text = outcome.reasons[0];
        std::cout << "[ figures  ] " << text << "\n";
        EXPECT_TRUE(text.startsWith("Ch 2 : the mixed-phase FIR at 48000 Hz")) << text;
        EXPECT_TRUE(text.contains("main impulse at tap 1071 (22.31 ms)")) << text;
        EXPECT_TRUE(text.contains("optimize the project again on this device.")) << text;
        // Restore the designed FIR for the next case.
        auto* designed = static_cast<float*>(otb_alloc(fir.size() * sizeof(float)));
        std::copy(fir.begin(), fir.end(), designed);
        document->getChannelFilters(channel).setMixedPhaseFIR(rate, designed,
                                                              static_cast<int32_t>(fir.size()));
        document->getChannelData(channel)->gainOverride_dB = 0.0f;
    }
}

// A FIR that cannot be converted, missing or silent, leaves no earlier FIIR behind to be sent as if
// it were it, and the refusal says why.
// The check follows the FIR from where the design corrects: the channel's target low limit, or 40 Hz
// where the target starts above it or the channel has none.
TEST_F(MixedPhaseConversion, CheckedBandStartsAtTheTargetsLowLimit)
{
    EXPECT_EQ(FIRtoFIIRJobBase::checkedLowestHz(*document, channel), 40.0);
    for (const auto& [lowLimitHz, checkedHz] :
         {std::pair{15.0f, 15.0}, std::pair{32.0f, 32.0}, std::pair{60.0f, 40.0}})
    {
        targetParamS target;
        target.lowLimitHz = lowLimitHz;
        target.highLimitHz = 20000.0f;
        document->setChannelTarget(channel, target);
        EXPECT_EQ(FIRtoFIIRJobBase::checkedLowestHz(*document, channel), checkedHz) << lowLimitHz;
    }
}

/** A FIR of 24000 taps at 48 kHz: an impulse at tap 100 plus low-passed noise (below 200 Hz, decaying
    over 100 ms) from tap 1000 on, the noise of tailEnergy times the impulse's energy. */
float* firWithNoiseInItsTail(double tailEnergy)
{
    constexpr int length = 24000, tailStart = 1000;
    std::vector<double> tail(length, 0.0);
    std::uint32_t state = 12345u;
    for (int i = tailStart; i < length; ++i)
    {
        state = state * 1664525u + 1013904223u; // a fixed linear congruential sequence
        tail[static_cast<size_t>(i)] =
            (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * std::exp(-(i - tailStart) / (0.1 * rate));
    }
    referencesections::lowPass2(200.0, rate, std::sqrt(0.5)).run(tail); // 2nd-order Butterworth
    double energy = 0.0;
    for (const double v : tail)
        energy += v * v;
    auto* taps = static_cast<float*>(otb_alloc(length * sizeof(float)));
    for (int i = 0; i < length; ++i)
        taps[i] = static_cast<float>(tail[static_cast<size_t>(i)] * std::sqrt(tailEnergy / energy));
    taps[100] += 1.0f;
    return taps;
}

// A device of one IIR section: the fit has no room for a pole, so the filter is the FIR's first 1000
// taps with the section empty, stored where it departs no more than a two-section fit does (with
// the remark that it is as close as the device allows) and refused, naming the device as the cause,
// where the FIR's tail past the taps carries its bass.
TEST_F(MixedPhaseConversion, DeviceOfOneSectionKeepsTheFirTapsAloneWhereTheyHoldTheFir)
{
    const auto designed = loadF32("mixed_phase_fir_48k.f32");
    struct Case
    {
        const char* name;
        /** The FIR to convert (24000 taps); null: the designed one. */
        float* fir;
        bool stored;
    };
    for (const auto& c : {Case{"designed", nullptr, true}, Case{"bass in the tail", firWithNoiseInItsTail(10.0), false}})
    {
        SCOPED_TRACE(c.name);
        if (c.fir != nullptr)
            document->getChannelFilters(channel).setMixedPhaseFIR(rate, c.fir, 24000);
        setSections(1);
        const auto fir = FIRtoFIIRJobBase::firWithOverrides(*document, channel, rate, FiirConversionKind::mixedPhase);
        const auto outcome = convert(0.0f);
        const auto& record = document->getChannelFilters(channel).forRate(rate);
        if (!c.stored)
        {
            ASSERT_EQ(outcome.errors.size(), 1u);
            EXPECT_EQ(outcome.errors.at(channel), FIR2FIIR_INVALID_INPUT);
            EXPECT_EQ(record.mixedPhaseFIIR, nullptr);
            ASSERT_EQ(outcome.reasons.size(), 1);
            const auto& text = outcome.reasons[0];
            std::cout << "[ figures  ] " << text << "\n";
            EXPECT_TRUE(text.contains("The device takes 1 IIR section and 1000 FIR taps at 48000 Hz")) << text;
            EXPECT_TRUE(text.contains("optimizing again makes the same filter and will not change this")) << text;
            continue;
        }
        ASSERT_TRUE(outcome.errors.empty()) << outcome.reasons.joinIntoString(" ");
        auto* filter = record.mixedPhaseFIIR;
        ASSERT_NE(filter, nullptr);
        ASSERT_EQ(filter->sectionCount, 1u);
        for (unsigned f = 0; f < fiirSectionFloats; ++f)
            EXPECT_EQ(filter->sections[f], 0.0f) << f;
        const auto response = responseOf(filter);
        for (size_t i = 0; i < response.size(); ++i)
            ASSERT_EQ(response[i], i < 1000 ? fir[i] : 0.0f) << i;
        ASSERT_TRUE(record.mixedPhaseFIIRRemark.has_value());
        EXPECT_EQ(record.mixedPhaseFIIRRemark->sections, 1);
        EXPECT_EQ(record.mixedPhaseFIIRRemark->taps, 1000);
        std::cout << "[ figures  ] the FIR taps alone depart " << record.mixedPhaseFIIRRemark->departureDb
                  << " dB at " << record.mixedPhaseFIIRRemark->atHz << " Hz\n";
    }
}

TEST_F(MixedPhaseConversion, FirWithoutAConversionLeavesNoEarlierFilterAndSaysWhy)
{
    struct Case
    {
        const char* name;
        int length;
        const char* says;
    };
    for (const auto& c : {Case{"missing", 0, "Ch 2 : the mixed-phase FIR at 48000 Hz is missing"},
                          Case{"silent", 24000, "Ch 2 : the mixed-phase FIR at 48000 Hz could not be"}})
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(convert(0.0f).errors.empty());
        ASSERT_NE(document->getChannelFilters(channel).forRate(rate).mixedPhaseFIIR, nullptr);
        const auto designed =
            FIRtoFIIRJobBase::firWithOverrides(*document, channel, rate, FiirConversionKind::mixedPhase);
        float* samples = nullptr;
        if (c.length > 0)
        {
            samples = static_cast<float*>(otb_alloc(static_cast<size_t>(c.length) * sizeof(float)));
            std::fill(samples, samples + c.length, 0.0f);
        }
        document->getChannelFilters(channel).setMixedPhaseFIR(rate, samples, c.length);
        const auto outcome = convert(0.0f);
        ASSERT_EQ(outcome.errors.size(), 1u);
        EXPECT_EQ(document->getChannelFilters(channel).forRate(rate).mixedPhaseFIIR, nullptr);
        ASSERT_EQ(outcome.reasons.size(), 1);
        std::cout << "[ figures  ] " << outcome.reasons[0] << "\n";
        EXPECT_TRUE(outcome.reasons[0].startsWith(c.says)) << outcome.reasons[0];
        auto* taps = static_cast<float*>(otb_alloc(designed.size() * sizeof(float)));
        std::copy(designed.begin(), designed.end(), taps);
        document->getChannelFilters(channel).setMixedPhaseFIR(rate, taps,
                                                              static_cast<int32_t>(designed.size()));
    }
}
// A FIR whose bass lies mostly in its tail, past the taps: an impulse plus low-passed noise (below
// 200 Hz, decaying over 100 ms) from tap 1000 on, a tenth of its energy. The sections cannot follow
// the noise: the filter's impulse response differs from the FIR by little energy (about -20 dB,
// within the energy bound), yet its bass is off by more than the band bound. It is refused.
TEST_F(MixedPhaseConversion, FilterThatMissesTheBassOfItsTailIsRefused)
{
    document->getChannelFilters(channel).setMixedPhaseFIR(rate, firWithNoiseInItsTail(0.1), 24000);

    const auto outcome = convert(0.0f);
    ASSERT_EQ(outcome.errors.size(), 1u);
    EXPECT_EQ(outcome.errors.at(channel), FIR2FIIR_INVALID_INPUT);
    EXPECT_EQ(document->getChannelFilters(channel).forRate(rate).mixedPhaseFIIR, nullptr);
    ASSERT_EQ(outcome.reasons.size(), 1);
    std::cout << "[ figures  ] " << outcome.reasons[0] << "\n";
    EXPECT_TRUE(outcome.reasons[0].startsWith("Ch 2 : the mixed-phase FIR at 48000 Hz converts into a FIIR "
                                              "filter whose magnitude departs "))
        << outcome.reasons[0];
    // The device has sections to spare: what the user can change is the measurement or the target,
    // not another Optimize of the same ones.
    EXPECT_TRUE(outcome.reasons[0].contains("The device takes 30 IIR sections and 1000 FIR taps at 48000 Hz"))
        << outcome.reasons[0];
    EXPECT_TRUE(outcome.reasons[0].contains("Measure the channel again or change its target"))
        << outcome.reasons[0];
}
} // namespace
