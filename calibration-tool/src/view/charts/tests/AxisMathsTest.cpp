/*
 * Checks the free functions behind the chart axes: rounding a step to one digit, laying out linear
 * and logarithmic grids, choosing which grid values get a label, and turning a value into its
 * text. Parameterised suites compare a function with a table of inputs and results, and plain
 * tests cover what needs a fixture file, a flag or a bound on the size. Some tests chain the
 * functions: a logarithmic grid goes into the label choice, and the character count of a whole
 * grid goes into formatting its labels. Zero, negative, infinite and NaN inputs must give a
 * defined result and return.
 */
#include "view/charts/AxisMaths.h"
#include "view/charts/tests/ChartTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

struct NiceCase
{
    // Becomes the suffix of the generated test name, so it must be unique within the table and
    // hold only letters, digits and underscores.
    const char* name;
    float in, out;
};

class NiceNumber : public testing::TestWithParam<NiceCase>
{
};

TEST_P(NiceNumber, GivesOneSignificantDigit)
{
    // Compares within a few units in the last place, since results such as 0.07 have no exact
    // float form.
    EXPECT_FLOAT_EQ(axis::niceNumber(GetParam().in), GetParam().out);
}

// Below ten a value is cut to its leading digit (9.99 gives 9), from ten up it is raised to the
// next one (11 gives 20, 99 gives 100), and a fraction is raised too (0.0625 gives 0.07).
// Negative, infinite and NaN inputs give 0.
INSTANTIATE_TEST_SUITE_P(
    Table, NiceNumber,
    testing::Values(NiceCase{"below10RoundsDown", 6.875f, 6.0f}, NiceCase{"tensRoundUp", 25.0f, 30.0f},
                    NiceCase{"elevenGivesTwenty", 11.0f, 20.0f},
                    NiceCase{"ninetyNineGivesHundred", 99.0f, 100.0f}, NiceCase{"fraction", 0.0625f, 0.07f},
                    NiceCase{"zero", 0.0f, 0.0f}, NiceCase{"justBelowTen", 9.99f, 9.0f},
                    NiceCase{"ten", 10.0f, 10.0f}, NiceCase{"negative", -5.0f, 0.0f},
                    NiceCase{"infinite", inf, 0.0f}, NiceCase{"notANumber", nan, 0.0f},
                    NiceCase{"tiny", 1.0e-30f, 1.0e-30f}, NiceCase{"huge", 2.5e37f, 3.0e37f}),
    [](const auto& info) { return std::string(info.param.name); });

struct GridCase
{
    const char* name;
    float step, lo, hi;
    // Empty when the inputs must produce no grid at all.
    std::vector<float> expected;
};

class LinearGrid : public testing::TestWithParam<GridCase>
{
};

TEST_P(LinearGrid, Values)
{
    const auto& c = GetParam();
    const auto grid = axis::linearGrid(c.step, c.lo, c.hi);
    // Stops the case on a size mismatch, because the loop below indexes both vectors by the grid's
    // size.
    ASSERT_EQ(grid.size(), c.expected.size());
    for (size_t i = 0; i < grid.size(); ++i)
        EXPECT_FLOAT_EQ(grid[i], c.expected[i]) << i;
}

// A range across zero gives a grid symmetric around it: -35 to 20 in steps of 5 expects -30 to 30,
// past the upper bound but short of -35. A positive range starts one step below its low end, so 2
// to 12 starts at 1, and 3 to 3 still gives 2 and 3. A step that is not positive and finite, or a
// bound that is not finite, gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, LinearGrid,
    testing::Values(
        GridCase{"symmetricAroundZero",
                 5.0f,
                 -35.0f,
                 20.0f,
                 {-30, -25, -20, -15, -10, -5, 0, 5, 10, 15, 20, 25, 30}},
        GridCase{"firstValueBelowLow", 1.0f, 2.0f, 12.0f, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        GridCase{"zeroStep", 0.0f, 0.0f, 10.0f, {}}, GridCase{"negativeStep", -1.0f, 0.0f, 10.0f, {}},
        GridCase{"infiniteStep", inf, 0.0f, 10.0f, {}}, GridCase{"nanBound", 1.0f, nan, 10.0f, {}},
        GridCase{"infiniteBound", 1.0f, 0.0f, inf, {}}, GridCase{"emptyRange", 1.0f, 3.0f, 3.0f, {2, 3}},
        GridCase{"smallNegative", 1.0f, -0.5f, 0.5f, {0}}),
    [](const auto& info) { return std::string(info.param.name); });

// From 16777216 on, adding 1 to a float no longer changes it, so a loop that only accumulates the
// step would never reach 1e30. The size must stay bounded while the grid still holds values.
TEST(LinearGrid, HugeRangeOverTinyStepEnds)
{
    const auto grid = axis::linearGrid(1.0f, 0.0f, 1.0e30f);
    EXPECT_LE(grid.size(), 200003u);
    EXPECT_FALSE(grid.empty());
}

TEST(LogarithmicGrid, MatchesMatplotlibsLogLocator)
{
    // A fixture row holds the low bound, the high bound and then the expected grid values.
    const auto rows = charttest::readFixture("log_grid.txt");
    // An unreadable fixture yields no rows, and without this check the loop would pass having
    // compared nothing.
    ASSERT_EQ(rows.size(), 4u);
    for (const auto& row : rows)
    {
        // Starts as the opposite of the expected result, which proves that the function writes the
        // flag itself.
        bool fallback = true;
        const auto grid =
            axis::logarithmicGrid(static_cast<float>(row[0]), static_cast<float>(row[1]), 10, fallback);
        EXPECT_FALSE(fallback);
        ASSERT_EQ(grid.size(), row.size() - 2) << row[0] << ".." << row[1];
        // The tolerance is relative, a millionth of the value, because the grid holds floats and
        // the fixture is read as doubles.
        for (size_t i = 0; i < grid.size(); ++i)
            EXPECT_NEAR(grid[i], row[i + 2], row[i + 2] * 1e-6) << i;
    }
}

TEST(LogarithmicGrid, FallsBackToFifthsOverANarrowRange)
{
    bool fallback = false;
    const auto grid = axis::logarithmicGrid(12.0f, 18.0f, 10, fallback);
    EXPECT_TRUE(fallback);
    EXPECT_EQ(grid, (std::vector<float>{13.2f, 14.4f, 15.6f, 16.8f}));
}

TEST(LogarithmicGrid, DegenerateBoundsEnd)
{
    // The pairs cover a zero, a negative, a NaN and an infinite bound. They must give an empty
    // grid without reporting the fallback.
    for (const auto& [lo, hi] :
         {std::pair{0.0f, 100.0f}, {-5.0f, 100.0f}, {nan, 100.0f}, {10.0f, inf}, {inf, inf}})
    {
        bool fallback = true;
        EXPECT_TRUE(axis::logarithmicGrid(lo, hi, 10, fallback).empty()) << lo << " " << hi;
        EXPECT_FALSE(fallback);
    }
    bool fallback = false;
    // Sixty decades are extreme but valid, so the guards against bad bounds must not reject them.
    EXPECT_FALSE(axis::logarithmicGrid(1.0e-30f, 1.0e30f, 10, fallback).empty());
}

TEST(LabelValues, FrequencyAxisLabelsMantissas)
{
    bool fallback = false;
    const auto grid = axis::logarithmicGrid(10.0f, 22050.0f, 10, fallback);
    // Only values whose leading digit is in the list keep their label; 40 or 600, for example,
    // come back as kNoLabel and are filtered out below.
    const auto labels = axis::labelValues(grid, {1, 2, 3, 5, 7}, false);
    std::vector<float> kept;
    for (const auto v : labels)
        if (v != axis::kNoLabel)
            kept.push_back(v);
    EXPECT_EQ(kept, (std::vector<float>{10, 20, 30, 50, 70, 100, 200, 300, 500, 700, 1000, 2000, 3000, 5000,
                                        7000, 10000, 20000}));
}

struct LabelCase
{
    const char* name;
    std::vector<float> grid;
    bool horizontal;
    // Selects the unit of a horizontal axis: with 22050 the value 7000 reads 7K, with 0.04 the
    // value 0.002 reads 2. The vertical cases show neither scaling.
    float maxX;
    std::vector<std::string> expected;
};

class AxisLabels : public testing::TestWithParam<LabelCase>
{
};

TEST_P(AxisLabels, Texts)
{
    const auto& c = GetParam();
    // Counted once over the whole grid, so the labels of one axis share the same length limit.
    const auto n = axis::labelCharacterCount(c.grid);
    ASSERT_EQ(c.grid.size(), c.expected.size());
    for (size_t i = 0; i < c.grid.size(); ++i)
        EXPECT_EQ(axis::formatAxisLabel(c.grid[i], c.horizontal, c.maxX, n).toStdString(), c.expected[i])
            << i;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AxisLabels,
    testing::Values(
        LabelCase{"frequencies",
                  {10, 20, 500, 1000, 7000, 10000, 20000},
                  true,
                  22050.0f,
                  {"10", "20", "500", "1K", "7K", "10K", "20K"}},
        // The fallback grid of a narrow range keeps every integer digit.
        LabelCase{"fallbackThousands",
                  {11200, 11900, 12600, 13300},
                  true,
                  14000.0f,
                  {"11.2K", "11.9K", "12.6K", "13.3K"}},
        LabelCase{"thousandths", {0.01f, 0.0105f, 0.011f}, true, 0.05f, {"10", "10.5", "11"}},
        LabelCase{"milliseconds", {0.0f, 0.002f, 0.004f, 0.04f}, true, 0.04f, {"0", "2", "4", "40"}},
        LabelCase{"fractionsOfMilliseconds",
                  {0.0006f, 0.0008f, 0.001f, 0.0012f},
                  true,
                  0.0026f,
                  {"0.6", "0.8", "1", "1.2"}},
        LabelCase{"decibels", {-35.0f, -30.0f, 0.0f, 5.0f}, false, 1.0f, {"-35", "-30", "0", "5"}},
        LabelCase{"amplitudes", {-0.1f, 0.0f, 0.1f, 0.2f}, false, 1.0f, {"-0.10", "0", "0.10", "0.20"}},
        LabelCase{"noLabelMarker", {axis::kNoLabel}, true, 22050.0f, {""}},
        LabelCase{"largeVertical", {-120000.0f, 120000.0f}, false, 1.0f, {"-120000", "120000"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The count starts at 4 and grows while neighbouring labels read the same. Cut to four characters,
// 0.01 and 0.0105 both read 0.01; six characters hold 0.0105 whole. An empty grid keeps the
// starting count.
TEST(LabelCharacterCount, GrowsUntilNeighboursDifferAndEndsOnEqualTexts)
{
    EXPECT_EQ(axis::labelCharacterCount({10, 20, 30}), 4);
    EXPECT_EQ(axis::labelCharacterCount({0.01f, 0.0105f, 0.011f}), 6);
    // Equal neighbours: no length tells them apart, the count stops at their length.
    EXPECT_LE(axis::labelCharacterCount({1.0f, 1.0f, 1.0f}), 4);
    EXPECT_LE(axis::labelCharacterCount({0.123456789f, 0.123456789f}), 12);
    EXPECT_EQ(axis::labelCharacterCount({}), 4);
}

// Further digits are cut, not rounded, and shorter values must survive unchanged.
TEST(TruncateStep, KeepsThreeSignificantDigits)
{
    EXPECT_FLOAT_EQ(axis::truncateStep(0.0625f), 0.0625f);
    EXPECT_FLOAT_EQ(axis::truncateStep(0.12345f), 0.123f);
    EXPECT_FLOAT_EQ(axis::truncateStep(5.0f), 5.0f);
    EXPECT_FLOAT_EQ(axis::truncateStep(0.0002f), 0.0002f); // not 0.000199 from its float form
    EXPECT_FLOAT_EQ(axis::truncateStep(0.1f), 0.1f);
    EXPECT_EQ(axis::truncateStep(0.0f), 0.0f);
    // NaN compares unequal even to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(axis::truncateStep(nan)));
}
} // namespace
