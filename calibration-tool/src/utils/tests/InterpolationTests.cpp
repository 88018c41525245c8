/*
 * Compares the pchip functions with a table of scipy results and checks their error handling, then
 * covers the Spline class. The table is parsed into named cases, each of which becomes one
 * parameterised test. In each case spline_pchip_set first computes the slopes that
 * spline_pchip_val then needs along with the same points.
 */
#include "utils/interpolation/Pchip.h"
#include "utils/interpolation/Spline.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
struct PchipCase
{
    std::string name;
    // Keyed by the first word of a table line, such as x, f, xe and fe.
    std::map<std::string, std::vector<double>> columns;
};

/** Reads the scipy reference table written by data/pchip_reference.py. */
std::vector<PchipCase> loadReference()
{
    std::ifstream in(std::string(VELUMO_SOURCE_DIR) +
                     "/calibration-tool/src/utils/tests/data/pchip_reference.txt");
    std::vector<PchipCase> cases;
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream words(line);
        std::string label;
        words >> label;
        if (label == "case")
        {
            cases.emplace_back();
            words >> cases.back().name;
            continue;
        }
        // Lines before the first case have nowhere to go and are skipped.
        if (cases.empty())
            continue;
        auto& column = cases.back().columns[label];
        // Extraction stops at the first word that is not a number. A label seen twice within a
        // case extends the same column.
        for (double v; words >> v;)
            column.push_back(v);
    }
    return cases;
}

class PchipReference : public testing::TestWithParam<PchipCase>
{
};

TEST_P(PchipReference, MatchesScipyPchipIncludingExtrapolation)
{
    const auto& c = GetParam();
    // The at calls throw if a column is absent, so an incomplete table fails the test instead of
    // comparing empty data.
    const auto& x = c.columns.at("x");
    const auto& f = c.columns.at("f");
    const auto& xe = c.columns.at("xe");
    const auto& expected = c.columns.at("fe");
    ASSERT_EQ(x.size(), f.size());
    ASSERT_EQ(xe.size(), expected.size());

    const int n = static_cast<int>(x.size());
    std::vector<double> d(x.size());
    spline_pchip_set(n, x.data(), f.data(), d.data());
    // The filler value makes an output element that was never written fail the comparison.
    std::vector<double> fe(xe.size(), -12345.0);
    spline_pchip_val(n, x.data(), f.data(), d.data(), static_cast<int>(xe.size()), xe.data(), fe.data());

    // The tolerance is absolute near zero and relative for large values: 1e-12 at 0, about 1e-9 at
    // 1000.
    for (size_t j = 0; j < xe.size(); ++j)
        EXPECT_NEAR(fe[j], expected[j], 1e-12 * (1.0 + std::abs(expected[j]))) << "at xe=" << xe[j];
}

// The case names become test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Scipy, PchipReference, testing::ValuesIn(loadReference()),
                         [](const testing::TestParamInfo<PchipCase>& info) { return info.param.name; });

// A missing file yields an empty list and therefore no comparisons, which this minimum count turns
// into a failure.
TEST(Pchip, ReferenceTableIsPresent)
{
    EXPECT_GE(loadReference().size(), 7u);
}

TEST(Pchip, FlatTurnGivesZeroSlopeAndNoOvershoot)
{
    const double x[] = {0.0, 1.0, 2.0};
    const double f[] = {0.0, 1.0, 1.0};
    double d[3];
    spline_pchip_set(3, x, f, d);
    // The secants on either side are 1 and 0, so any nonzero slope here would push the curve above
    // 1 in the flat interval.
    EXPECT_EQ(d[1], 0.0);
    for (double xe = 1.0; xe <= 2.0; xe += 0.05)
    {
        double fe = 0.0;
        spline_pchip_val(3, x, f, d, 1, &xe, &fe);
        EXPECT_LE(fe, 1.0 + 1e-15);
    }
}

struct ErrorCase
{
    const char* name;
    std::vector<double> x;
    const char* message;
};

class PchipErrors : public testing::TestWithParam<ErrorCase>
{
};

TEST_P(PchipErrors, BothFunctionsNameThemselvesInTheText)
{
    const auto& c = GetParam();
    const std::vector<double> f(c.x.size(), 1.0);
    // The extra element keeps this vector non-empty even in the case without points.
    std::vector<double> d(c.x.size() + 1);
    const double xe = 0.5;
    double fe = 0.0;
    const int n = static_cast<int>(c.x.size());

    try
    {
        spline_pchip_set(n, c.x.data(), f.data(), d.data());
        // FAIL returns from the test, so the second function is not tried when the first one
        // accepts bad input.
        FAIL() << "no exception";
    }
    catch (const InterpolationException& e)
    {
        EXPECT_EQ(std::string(e.what()), std::string("spline_pchip_set : ") + c.message);
    }
    try
    {
        spline_pchip_val(n, c.x.data(), f.data(), d.data(), 1, &xe, &fe);
        FAIL() << "no exception";
    }
    catch (const InterpolationException& e)
    {
        EXPECT_EQ(std::string(e.what()), std::string("spline_pchip_val : ") + c.message);
    }
}

// NaN makes each comparison false, so it is rejected by asking whether x grows, but would slip
// past a check for x being equal or smaller.
INSTANTIATE_TEST_SUITE_P(
    Inputs, PchipErrors,
    testing::Values(ErrorCase{"NoPoints", {}, "Number of data points less than 2"},
                    ErrorCase{"OnePoint", {1.0}, "Number of data points less than 2"},
                    ErrorCase{"EqualX", {0.0, 0.0, 1.0}, "X array not strictly increasing"},
                    ErrorCase{"Decreasing", {0.0, 2.0, 1.0}, "X array not strictly increasing"},
                    ErrorCase{"NaN", {0.0, std::nan(""), 1.0}, "X array not strictly increasing"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

// Unlike the bad data cases, this one prints a message and returns without throwing. The null
// pointer is harmless because no evaluation point is read.
TEST(Pchip, NoEvaluationPointsPrintsAndLeavesOutputAlone)
{
    const double x[] = {0.0, 1.0};
    const double f[] = {0.0, 2.0};
    const double d[] = {2.0, 2.0};
    double fe = 42.0;
    testing::internal::CaptureStdout();
    spline_pchip_val(2, x, f, d, 0, nullptr, &fe);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nSPLINE_PCHIP_VAL - Fatal error!\n  Number of evaluation points less than 1.\n");
    EXPECT_EQ(fe, 42.0);
}

TEST(Spline, EvaluatesPreparedPointsAndYieldsZeroWhenNotPrepared)
{
    Spline spline;
    spline.setPoints({{0.0, 0.0}, {1.0, 2.0}});
    EXPECT_TRUE(spline.isReady());
    // Halfway between (0, 0) and (1, 2) the result is 1.
    EXPECT_FLOAT_EQ(spline.evaluate(0.5f), 1.0f);

    // A single point cannot be prepared, so even at x = 3 the result is 0 and not the stored 7.
    // The earlier points must not linger either.
    spline.setPoints({{3.0, 7.0}});
    EXPECT_FALSE(spline.isReady());
    EXPECT_EQ(spline.evaluate(3.0f), 0.0f);

    // Both points have the value 1, so a result of 0 shows that nothing was prepared in mode 1.
    spline.setPoints({{0.0, 1.0}, {1.0, 1.0}});
    spline.setMode(1);
    spline.prepare();
    EXPECT_EQ(spline.evaluate(0.5f), 0.0f);
}
} // namespace
