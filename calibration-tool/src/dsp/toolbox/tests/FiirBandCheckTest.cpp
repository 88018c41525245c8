// The band check of a converted filter against its FIR on closed-form responses: the FIR as it is,
// 3 dB low, without its bass, with a 1 dB ripple and with a 6 dB notch; and a subwoofer's FIR at
// each rate without its band below 40 Hz and 3 dB low there. The figures come from
// reference/fiir_band_check_reference.py (numpy/scipy). The verdicts must hold at every section
// count a device may report; and from 10 sections on, the local bounds refuse the local faults
// without the broadband offset's help.
#include "NamedReferenceRows.h"
#include "ReferenceData.h"
#include "ReferenceSections.h"

#include "dsp/toolbox/FiirResponseCheck.h"
#include "dsp/toolbox/FiirResponseCheckBounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

using namespace ovrintoolbox;

namespace
{
constexpr int fs = 48000;

/** Every section count a device may report that the conversion takes: 1 to 384. */
std::vector<int> everySectionCount()
{
    std::vector<int> counts(384);
    std::iota(counts.begin(), counts.end(), 1);
    return counts;
}

/** The departure without its broadband offset: what the local bounds alone decide. */
FiirDeparture localOnly(FiirDeparture departure)
{
    departure.offsetDb = 0.0;
    return departure;
}

/** The FIR, zero-padded to one second at rate, through the case's sections (b0 b1 b2 a1 a2 each)
    and gain, rounded to float. */
std::vector<float> responseOf(const std::vector<float>& fir, const std::vector<double>& sections, double gain,
                              int rate = fs)
{
    std::vector<double> x(static_cast<size_t>(rate), 0.0);
    std::copy(fir.begin(), fir.end(), x.begin());
    for (size_t s = 0; s + 5 <= sections.size(); s += 5)
        referencesections::Section{sections[s], sections[s + 1], sections[s + 2], sections[s + 3],
                                   sections[s + 4]}
            .run(x);
    std::vector<float> out(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        out[i] = static_cast<float>(gain * x[i]);
    return out;
}

struct BandCase
{
    const char* name;
    bool stands;
};

class FiirBandCheck : public testing::TestWithParam<BandCase>
{
};

TEST_P(FiirBandCheck, DeviationMatchesTheReferenceAndDecidesTheVerdict)
{
    const refdata::ReferenceData reference("fiir_band_check_reference.txt");
    const auto fir = loadF32("mixed_phase_fir_48k.f32");
    ASSERT_EQ(fir.size(), 24000u);
    const std::string name = GetParam().name;
    const auto response = responseOf(fir, reference[name + "_sections"], reference.scalar(name + "_gain"));
    const auto expected = reference[name + "_deviation_db"];

    const auto deviation = fiirBandDeviationDb(fir.data(), static_cast<int>(fir.size()), response.data(),
                                               static_cast<int>(response.size()), fs);
    ASSERT_TRUE(deviation.has_value());
    std::cout << "[ figures  ] " << name << ": " << deviation->deviationDb << " dB at " << deviation->atHz
              << " Hz (reference " << expected[0] << " dB at " << expected[1] << " Hz)\n";
    EXPECT_NEAR(deviation->deviationDb, expected[0], 0.02);
    EXPECT_EQ(deviation->deviationDb <= fiirBandToleranceDb, GetParam().stands);

    const auto departure = fiirDeparture(fir.data(), static_cast<int>(fir.size()), response.data(),
                                         static_cast<int>(response.size()), fs, fiirBandLowestHz);
    ASSERT_TRUE(departure.has_value());
    EXPECT_NEAR(departure->offsetDb, reference.scalar(name + "_offset_db"), 0.02);
    EXPECT_EQ(departure->bassBand.deviationDb, 0.0);
    for (const int sections : everySectionCount())
        EXPECT_EQ(judgeFiirConversion(*departure, -30.0, sections).verdict,
                  GetParam().stands ? FiirVerdict::stands : FiirVerdict::refused)
            << name << " with " << sections << " sections";
    // A deviation beyond 3.25 dB is a local fault from 10 sections on (3 dB low everywhere is the
    // offset's alone).
    if (expected[0] > 3.25)
        for (const int sections : {10, 30})
        {
            const auto judgement = judgeFiirConversion(localOnly(*departure), -30.0, sections);
            EXPECT_EQ(judgement.verdict, FiirVerdict::refused) << name << " with " << sections << " sections";
            EXPECT_EQ(judgement.figure, FiirDepartureFigure::band)
                << name << " with " << sections << " sections";
        }
}

INSTANTIATE_TEST_SUITE_P(ClosedForms, FiirBandCheck,
                         testing::Values(BandCase{"same", true}, BandCase{"ripple_1db", true},
                                         BandCase{"low_3db", false}, BandCase{"no_bass", false},
                                         BandCase{"notch_6db", false}),
                         [](const testing::TestParamInfo<BandCase>& info) { return info.param.name; });

// A subwoofer's FIR checked from its target's low limit of 15 Hz: without its band below 40 Hz it is
// refused at every rate and section count; 3 dB low there, at every rate from 10 sections on (with
// fewer, good conversions depart as much there: 3.67 dB at 8 sections). Both keep within 0.7 dB from
// 40 Hz up, where the check used to start. The FIR itself stands.
TEST(FiirBassBandCheck, SubwooferWithoutOrLowInItsBandBelow40HzIsRefusedAtEveryRate)
{
    const refdata::ReferenceData reference("fiir_band_check_reference.txt");
    for (const int rate : {44100, 48000, 88200, 96000})
    {
        const std::string prefix = "sub_" + std::to_string(rate) + "_";
        std::vector<double> impulse(static_cast<size_t>(rate / 2), 0.0);
        impulse[static_cast<size_t>(rate / 4)] = 1.0;
        const auto& lowPass = reference[prefix + "fir_sections"];
        for (size_t s = 0; s + 5 <= lowPass.size(); s += 5)
            referencesections::Section{lowPass[s], lowPass[s + 1], lowPass[s + 2], lowPass[s + 3],
                                       lowPass[s + 4]}
                .run(impulse);
        const std::vector<float> fir(impulse.begin(), impulse.end());
        for (const std::string name : {"same", "no_band_below_40", "low_3db_below_40"})
        {
            const auto& sections = reference[prefix + name + "_sections"];
            const double bassGain = reference.scalar(prefix + name + "_bass_gain");
            auto response = responseOf(fir, bassGain == 0.0 ? sections : std::vector<double>{}, 1.0, rate);
            if (bassGain != 0.0)
            {
                // The FIR plus bassGain times its part below 40 Hz: the sections run forwards and
                // then backwards, for no phase.
                std::vector<double> below(static_cast<size_t>(rate), 0.0);
                std::copy(fir.begin(), fir.end(), below.begin());
                for (int pass = 0; pass < 2; ++pass)
                {
                    for (size_t s = 0; s + 5 <= sections.size(); s += 5)
                        referencesections::Section{sections[s], sections[s + 1], sections[s + 2],
                                                   sections[s + 3], sections[s + 4]}
                            .run(below);
                    std::reverse(below.begin(), below.end());
                }
                for (size_t i = 0; i < below.size(); ++i)
                    response[i] = static_cast<float>((i < fir.size() ? fir[i] : 0.0) + bassGain * below[i]);
            }
            const auto expected = reference[prefix + name + "_departure"];
            const auto departure = fiirDeparture(fir.data(), static_cast<int>(fir.size()), response.data(),
                                                 static_cast<int>(response.size()), rate, 15.0);
            ASSERT_TRUE(departure.has_value()) << prefix << name;
            std::cout << "[ figures  ] " << prefix << name << ": " << departure->band.deviationDb << " dB at "
                      << departure->band.atHz << " Hz, below 40 Hz " << departure->bassBand.deviationDb
                      << " dB at " << departure->bassBand.atHz << " Hz, offset " << departure->offsetDb
                      << " dB\n";
            EXPECT_NEAR(departure->band.deviationDb, expected[0], 0.02) << prefix << name;
            EXPECT_NEAR(departure->bassBand.deviationDb, expected[2], 0.02) << prefix << name;
            EXPECT_NEAR(departure->bassBand.atHz, expected[3], 0.01) << prefix << name;
            EXPECT_NEAR(departure->offsetDb, expected[4], 0.02) << prefix << name;
            const int refusedFrom = name == "low_3db_below_40" ? 10 : 1;
            for (const int sections : everySectionCount())
                if (sections >= refusedFrom)
                {
                    EXPECT_EQ(judgeFiirConversion(*departure, -30.0, sections).verdict,
                              name == "same" ? FiirVerdict::stands : FiirVerdict::refused)
                        << prefix << name << " with " << sections << " sections";
                }
            if (name == "same")
                continue;
            EXPECT_LT(departure->band.deviationDb, fiirBandToleranceDb) << prefix << name;
            // The band below 40 Hz alone refuses them.
            auto below40Only = localOnly(*departure);
            below40Only.band = {};
            for (const int sections : {10, 30})
            {
                const auto judgement = judgeFiirConversion(below40Only, -30.0, sections);
                EXPECT_EQ(judgement.verdict, FiirVerdict::refused) << prefix << name << " with " << sections;
                EXPECT_EQ(judgement.figure, FiirDepartureFigure::bassBand)
                    << prefix << name << " with " << sections;
            }
        }
    }
}

TEST(FiirBandCheckInput, NonFiniteResponseIsInfinitelyFarAndBadInputHasNoFigure)
{
    const auto fir = loadF32("mixed_phase_fir_48k.f32");
    std::vector<float> response(fir.begin(), fir.end());
    response[5000] = std::numeric_limits<float>::quiet_NaN();
    const auto deviation = fiirBandDeviationDb(fir.data(), static_cast<int>(fir.size()), response.data(),
                                               static_cast<int>(response.size()), fs);
    ASSERT_TRUE(deviation.has_value());
    EXPECT_TRUE(std::isinf(deviation->deviationDb));
    EXPECT_FALSE(fiirBandDeviationDb(nullptr, 8, response.data(), 8, fs).has_value());
    EXPECT_FALSE(fiirBandDeviationDb(fir.data(), 7, response.data(), 8, fs).has_value());
    EXPECT_FALSE(fiirBandDeviationDb(fir.data(), 24000, response.data(), 24000, 192000).has_value());
}
} // namespace
