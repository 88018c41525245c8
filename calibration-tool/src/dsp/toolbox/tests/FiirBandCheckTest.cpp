// The band check of a converted filter against its FIR on closed-form responses: the FIR as it is,
// 3 dB low, without its bass, and with a 1 dB ripple. The figures come from
// reference/fiir_band_check_reference.py (numpy/scipy).
#include "NamedReferenceRows.h"
#include "ReferenceData.h"
#include "ReferenceSections.h"

#include "dsp/toolbox/FiirResponseCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace ovrintoolbox;

namespace
{
constexpr int fs = 48000;

/** The FIR, zero-padded to one second, through the case's sections (b0 b1 b2 a1 a2 each) and gain,
    rounded to float. */
std::vector<float> responseOf(const std::vector<float>& fir, const std::vector<double>& sections, double gain)
{
    std::vector<double> x(fs, 0.0);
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
}

INSTANTIATE_TEST_SUITE_P(ClosedForms, FiirBandCheck,
                         testing::Values(BandCase{"same", true}, BandCase{"ripple_1db", true},
                                         BandCase{"low_3db", false}, BandCase{"no_bass", false}),
                         [](const testing::TestParamInfo<BandCase>& info) { return info.param.name; });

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
