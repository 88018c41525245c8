/*
 * Checks how channel records become device blocks in two formats, and how the common attenuation
 * and the start limit are computed. Reference channels are filled into records, written by
 * writeDualRateBlock and compared byte for byte with stored blocks; template helpers run the same
 * steps for both record types. Further tests pin the fixed-point words at their rounding and
 * saturation edges, and check that a refused write leaves the caller's block as it was.
 */
#include "DualRateBlock.h"
#include "DualRateSplit.h"
#include "NamedReferenceRows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

using namespace ovrin::topology;
using ovrintoolbox::refdata::ReferenceData;

namespace
{

Eigen_DSP::FloatArray toArray(const std::vector<float>& values)
{
    return Eigen::Map<const Eigen_DSP::FloatArray>(values.data(), static_cast<Eigen::Index>(values.size()));
}

/** The two channels of the reference script, with their tap arrays kept alive beside the records. */
struct ReferenceChannels
{
    std::vector<Eigen_DSP::FloatArray> high, low;
    std::vector<std::vector<double>> meta; // physical index, delay, attenuation

    explicit ReferenceChannels(const ReferenceData& data)
    {
        for (int k = 0; k < 2; ++k)
        {
            const std::string name = "ch" + std::to_string(k);
            high.push_back(toArray(data.floats(name + "_high")));
            low.push_back(toArray(data.floats(name + "_low")));
            meta.push_back(data[name + "_meta"]);
        }
    }

    template <typename Record> std::vector<Record> records() const
    {
        std::vector<Record> result(high.size());
        // meta holds the physical index first and the delay second, while fillFilterBlock takes
        // the delay first, hence the swapped indices.
        for (size_t k = 0; k < high.size(); ++k)
            fillFilterBlock(result[k], high[k], low[k], static_cast<int>(meta[k][1]),
                            static_cast<int>(meta[k][0]), static_cast<float>(meta[k][2]));
        return result;
    }
};

// Compares the sizes first, so that the byte loop stays inside both buffers, and stops at the
// first differing byte. The clip count is checked as well, since the bytes alone do not show it.
template <typename Record> void expectGoldenBlock(const std::string& format)
{
    const ReferenceData data("dualrate_blocks.txt");
    const ReferenceChannels channels(data);
    juce::MemoryBlock block;
    int clipped = 0;
    ASSERT_TRUE(writeDualRateBlock(channels.records<Record>(), 48000, block, clipped).wasOk());
    const auto& expected = data[format + "_bytes"];
    ASSERT_EQ(block.getSize(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(static_cast<uint8_t>(block[i]), static_cast<uint8_t>(expected[i]))
            << format << " byte " << i;
    EXPECT_EQ(clipped, static_cast<int>(data.scalar(format + "_clipped")));
}

} // namespace

TEST(DualRateBlock, OvfirLayoutMatchesTheReferenceWriter)
{
    expectGoldenBlock<DFIIR::SFilterBlock>("format1");
}

TEST(DualRateBlock, Ovfir2LayoutMatchesTheReferenceWriter)
{
    expectGoldenBlock<DFIIR2::SFilterBlock>("format2");
}

// A value, its expected word and the expected state of a clip counter that starts at 0. Tap and
// gain tests share it; the tap test narrows the value to float first.
struct WordCase
{
    const char* name;
    double value;
    int32_t word;
    int clipped;
};

class TapWords : public ::testing::TestWithParam<WordCase>
{
};

TEST_P(TapWords, AreQ229WithSaturation)
{
    int clipped = 0;
    EXPECT_EQ(tapWord(static_cast<float>(GetParam().value), clipped), GetParam().word);
    EXPECT_EQ(clipped, GetParam().clipped);
}

// One step is 2^-29. The half steps show that ties round towards plus infinity: 0.5 steps give 1
// and -0.5 steps give 0. The range is lopsided: 4.0 would be 2^31, one above INT32_MAX, and counts
// as clipped, while -4.0 is exactly INT32_MIN and does not. NaN gives 0 and still counts.
INSTANTIATE_TEST_SUITE_P(
    Values, TapWords,
    ::testing::Values(WordCase{"one", 1.0, 1 << 29, 0}, WordCase{"minusHalf", -0.5, -(1 << 28), 0},
                      WordCase{"halfStepRoundsUp", 0.5 / 536870912.0, 1, 0},
                      WordCase{"minusHalfStepRoundsUp", -0.5 / 536870912.0, 0, 0},
                      WordCase{"four", 4.0, INT32_MAX, 1}, WordCase{"minusFour", -4.0, INT32_MIN, 0},
                      WordCase{"belowMinusFour", -4.5, INT32_MIN, 1},
                      WordCase{"notANumber", std::numeric_limits<double>::quiet_NaN(), 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

class GainWords : public ::testing::TestWithParam<WordCase>
{
};

TEST_P(GainWords, AreQ823InSinglePrecision)
{
    int clipped = 0;
    EXPECT_EQ(gainWord(GetParam().value, clipped), GetParam().word);
    EXPECT_EQ(clipped, GetParam().clipped);
}

// Unity is 2^23, and -6 dB is 0.501187 x 8388608, about 4204263. At +50 dB the factor is about
// 316, beyond the 256 that bounds a signed 32-bit word with 23 fraction bits, so the word
// saturates and is counted.
INSTANTIATE_TEST_SUITE_P(Values, GainWords,
                         ::testing::Values(WordCase{"unity", 0.0, 0x800000, 0},
                                           WordCase{"minusSix", -6.0, 4204263, 0},
                                           WordCase{"plusSix", 6.0, 16737474, 0},
                                           WordCase{"plusFifty", 50.0, INT32_MAX, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DualRateBlock, CellIdsAreThePhysicalIndexTimesTheStride)
{
    const Eigen_DSP::FloatArray taps = Eigen_DSP::FloatArray::Zero(4);
    DFIIR::SFilterBlock first;
    DFIIR2::SFilterBlock second;
    fillFilterBlock(first, taps, taps, 300, 2, 3.0f);
    fillFilterBlock(second, taps, taps, 300, 2, 3.0f);
    // The strides are 9 and 13, so index 2 gives 18 and 26. Index -1 wraps in the unsigned id to
    // 2^32 - 9 and 2^32 - 13.
    EXPECT_EQ(first.cellId, 18u);
    EXPECT_EQ(second.cellId, 26u);
    EXPECT_EQ(first.gainDb, -3.0);
    fillFilterBlock(first, taps, taps, 300, -1, 3.0f);
    fillFilterBlock(second, taps, taps, 300, -1, 3.0f);
    EXPECT_EQ(first.cellId, 0xFFFFFFFFu - 8u);
    EXPECT_EQ(second.cellId, 0xFFFFFFFFu - 12u);
}

TEST(DualRateBlock, NoChannelsGiveTheHeaderAlone)
{
    juce::MemoryBlock block;
    int clipped = 0;
    ASSERT_TRUE(writeDualRateBlock(std::vector<DFIIR::SFilterBlock>{}, 44100, block, clipped).wasOk());
    // Three big-endian words: a fixed first word, the rate 44100 = 0xAC44 and a channel count of
    // 0.
    const uint8_t expected[] = {0xBA, 0xBA, 0xCE, 0xCA, 0, 0, 0xAC, 0x44, 0, 0, 0, 0};
    ASSERT_EQ(block.getSize(), sizeof(expected));
    EXPECT_EQ(std::memcmp(block.getData(), expected, sizeof(expected)), 0);
}

// fittingChannels is the largest number of channels with 4096 high and 4096 low taps that the
// format takes: that many must succeed and one more must fail, which pins the limit from both
// sides.
template <typename Record> void expectCapacity(size_t fittingChannels)
{
    const Eigen_DSP::FloatArray taps = Eigen_DSP::FloatArray::Zero(4096);
    std::vector<Record> records(fittingChannels);
    for (size_t k = 0; k < records.size(); ++k)
        fillFilterBlock(records[k], taps, taps, 298, static_cast<int>(k), 0.0f);
    juce::MemoryBlock block;
    int clipped = 0;
    ASSERT_TRUE(writeDualRateBlock(records, 48000, block, clipped).wasOk());
    EXPECT_EQ(block.getSize(), dualRateBlockSize(records));

    records.push_back(records.back());
    const juce::MemoryBlock before("unchanged", 9);
    block = before;
    const juce::Result result = writeDualRateBlock(records, 48000, block, clipped);
    EXPECT_TRUE(result.failed());
    EXPECT_TRUE(result.getErrorMessage().contains("capacity")) << result.getErrorMessage();
    EXPECT_EQ(block, before);
}

TEST(DualRateBlock, RefusesABlockBeyondTheDeviceCapacity)
{
    expectCapacity<DFIIR::SFilterBlock>(16);
    expectCapacity<DFIIR2::SFilterBlock>(24);
}

TEST(DualRateBlock, RefusesARecordCountingMoreTapsThanItHolds)
{
    const Eigen_DSP::FloatArray taps = Eigen_DSP::FloatArray::Zero(4);
    std::vector<DFIIR::SFilterBlock> records(1);
    fillFilterBlock(records[0], taps, taps, 298, 0, 0.0f);
    // Claims one tap more than the 4 the record was filled with.
    records[0].highTapCount = 5;
    juce::MemoryBlock block;
    int clipped = 0;
    EXPECT_TRUE(writeDualRateBlock(records, 48000, block, clipped).failed());
    EXPECT_EQ(block.getSize(), 0u);
}

struct AttenuationCase
{
    const char* name;
    std::vector<double> maxGains;
    std::optional<double> setting;
    float attenuation;
};

class CommonAttenuation : public ::testing::TestWithParam<AttenuationCase>
{
};

TEST_P(CommonAttenuation, FollowsTheLargestGainAndTheSetting)
{
    EXPECT_EQ(commonAttenuation(GetParam().maxGains, GetParam().setting), GetParam().attenuation);
}

// The search starts at 0, so gains of -3 and -1 give 0. A setting can only lower the result: 10
// leaves a gain of 2 alone, while -6 wins over 6 and makes the attenuation negative.
INSTANTIATE_TEST_SUITE_P(Cases, CommonAttenuation,
                         ::testing::Values(AttenuationCase{"noChannels", {}, std::nullopt, 0.0f},
                                           AttenuationCase{"allBelowZero", {-3.0, -1.0}, std::nullopt, 0.0f},
                                           AttenuationCase{
                                               "largestGain", {2.5, 6.0, 1.0}, std::nullopt, 6.0f},
                                           AttenuationCase{"limitedBySetting", {6.0}, 3.0, 3.0f},
                                           AttenuationCase{"settingAboveGain", {2.0}, 10.0, 2.0f},
                                           AttenuationCase{"negativeSetting", {6.0}, -6.0, -6.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DualRateBlock, AttenuationScalesOnlyWhenPositive)
{
    Eigen_DSP::FloatArray h = Eigen_DSP::FloatArray::Constant(3, 2.0f);
    applyAttenuation(h, -6.0f);
    EXPECT_TRUE((h == 2.0f).all());
    applyAttenuation(h, 6.0f);
    // Exact equality holds because the expected value uses the same single-precision expression;
    // the next check brings in an independent factor.
    EXPECT_TRUE((h == 2.0f * std::pow(10.0f, -6.0f / 20.0f)).all());
    EXPECT_NEAR(h[0], 2.0 * 0.501187, 1e-6);
}

TEST(DualRateBlock, CutLimitLeavesRoomForTheLowRateLag)
{
    // 768 - 298 = 470. For 398 taps, 1194 / 4 is cut to 298, which gives exactly 0; 300 taps give
    // 225 - 298 = -73. The last two results mean no limit.
    EXPECT_EQ(dualRateCutLimit(1024), 470);
    EXPECT_EQ(dualRateCutLimit(398), 0);
    EXPECT_EQ(dualRateCutLimit(300), -73);
}
