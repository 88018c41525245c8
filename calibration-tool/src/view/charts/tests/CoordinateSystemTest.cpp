/*
 * Checks how the axes turn values into pixels, grid lines, label sizes and an image, on a
 * logarithmic and a linear x axis. The fixture tests size one coordinate system to a known plot
 * area and compare its results with positions worked out separately in the test. A parameterised
 * table then feeds in ranges that have no usable width, and the last test reads the grid through a
 * whole chart. Scale and ranges are set before the size, and a range changed later is followed by
 * updateGrid.
 */
#include "view/charts/AxisMaths.h"
#include "view/charts/CartesianChart.h"
#include "view/charts/CartesianCoordinateSystem.h"
#include "view/charts/tests/ChartTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
class CoordinateSystem : public testing::Test
{
protected:
    // Declared before the component so that JUCE is initialised first and shut down last, since
    // members are destroyed in reverse order.
    juce::ScopedJuceInitialiser_GUI gui;
    CartesianCoordinateSystem system;

    // A size of 870 x 440 leaves a plot of 800 x 400, so a test that wants round pixel numbers
    // adds 70 to the width and 40 to the height.
    void frequencyAxes(int width, int height)
    {
        system.xScale = 1;
        system.setXRange(10.0f, 22050.0f);
        system.setYRange(-35.0f, 20.0f);
        system.setSize(width, height);
    }
};

TEST_F(CoordinateSystem, GridColumnsOfTheAxesImageLieOnTheLogarithmicPositions)
{
    frequencyAxes(870, 440);
    const auto& image = system.getAxesImage();
    ASSERT_TRUE(image.isValid());
    const float W = static_cast<float>(system.plotWidth());
    ASSERT_EQ(W, 800.0f);

    // A row between the horizontal grid lines.
    int row = 200;
    // The increment runs once more after a clear row is found, so the row sampled below is the one
    // after it. The margin of 2 pixels around each grid line still leaves that row more than 1
    // pixel away.
    for (bool clear = false; !clear; ++row)
    {
        clear = true;
        for (const auto v : system.verticalGrid)
        {
            float x = 10.0f, y = v;
            system.valueToPixel(x, y, 2, 2);
            clear = clear && std::fabs(y - static_cast<float>(row) - 0.5f) > 2.0f;
        }
    }
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    ASSERT_EQ(system.horizontalGrid.size(), 29u); // 10 .. 90, 100 .. 900, 1000 .. 9000, 10000, 20000
    for (const auto f : system.horizontalGrid)
    {
        // The image includes the 60 pixels left of the plot, unlike the results of valueToPixel.
        // For 100 Hz this gives 60 + 800 * 1 / 3.343 = 299.3.
        const auto expected = 60.0 + W * std::log10(f / 10.0) / std::log10(22050.0 / 10.0);
        // The alpha-weighted mean of seven columns gives the centre of an antialiased line to a
        // fraction of a pixel; the 0.5 added to each column is its centre.
        double weight = 0.0, moment = 0.0;
        for (int column = static_cast<int>(expected) - 3; column <= static_cast<int>(expected) + 3; ++column)
        {
            if (column < 0 || column >= image.getWidth())
                continue;
            const auto alpha = pixels.getPixelColour(column, row).getAlpha();
            weight += alpha;
            moment += alpha * (column + 0.5);
        }
        ASSERT_GT(weight, 0.0) << f;
        EXPECT_NEAR(moment / weight, expected, 0.5) << f << " Hz";
    }
}

TEST_F(CoordinateSystem, MappingRoundTripsOnBothScales)
{
    frequencyAxes(870, 440);
    for (const auto f : {10.0f, 100.0f, 1234.5f, 22050.0f})
    {
        float x = f, y = -3.0f;
        system.valueToPixel(x, y, 2, 2);
        // Pixels count down from the top of the plot: -3 lies 32 of 55 units above the lower end,
        // so y is 400 - 232.7 = 167.3.
        EXPECT_NEAR(x, 800.0 * std::log10(f / 10.0) / std::log10(2205.0), 1e-3);
        EXPECT_NEAR(y, 400.0 - 32.0 * 400.0 / 55.0, 1e-3);
        system.pixelToValue(x, y);
        EXPECT_NEAR(x, f, f * 1e-5);
        EXPECT_NEAR(y, -3.0f, 1e-4);
    }
    // On the linear scale 0.01 is a quarter of 0.04, hence a quarter of the 800 pixels.
    system.xScale = 0;
    system.setXRange(0.0f, 0.04f);
    system.updateGrid();
    float x = 0.01f, y = 0.0f;
    system.valueToPixel(x, y, 2, 2);
    EXPECT_NEAR(x, 200.0f, 1e-3);
}

TEST_F(CoordinateSystem, CrowdedLabelsShrinkInStepsOfOneFifth)
{
    frequencyAxes(250, 200);
    const auto h = system.fitLabelFontHeight(true, 0.0f);
    EXPECT_LT(h, 15.0f);
    EXPECT_GE(h, CartesianCoordinateSystem::kMinimumFontHeight);
    // A height reached from 15 in steps of 0.2 gives a whole number here; 13.0, for example, gives
    // 10.
    const auto steps = (15.0f - h) / 0.2f;
    EXPECT_NEAR(steps, std::round(steps), 1e-3);
    frequencyAxes(1870, 440);
    EXPECT_EQ(system.fitLabelFontHeight(true, 0.0f), 15.0f);
}

TEST_F(CoordinateSystem, AxesOfAChartNotOnScreenAreDrawnWhenPainted)
{
    // Not on screen: the grids follow at once, the image is drawn by the next paint.
    frequencyAxes(870, 440);
    ASSERT_FALSE(system.isShowing());
    ASSERT_FALSE(system.verticalGrid.empty());
    // The snapshot is taken before the image is fetched, so the paint itself has to produce the
    // axes.
    const auto painted = system.createComponentSnapshot(system.getLocalBounds(), true, 1.0f);
    const auto& image = system.getAxesImage();
    int differing = 0, drawn = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            drawn += image.getPixelAt(x, y).getAlpha() > 0;
            differing += painted.getPixelAt(x, y).getAlpha() != image.getPixelAt(x, y).getAlpha();
        }
    EXPECT_GT(drawn, 1000);
    EXPECT_LT(differing, image.getWidth() * 2 + image.getHeight() * 2); // the plot border drawn over it
}

TEST_F(CoordinateSystem, NanRangeKeepsThePreviousGrids)
{
    frequencyAxes(870, 440);
    // Copies, because a reference would compare the grid with itself after the update.
    const auto vertical = system.verticalGrid;
    const auto horizontal = system.horizontalGrid;
    system.setYRange(std::numeric_limits<float>::quiet_NaN(), 20.0f);
    system.updateGrid();
    EXPECT_EQ(system.verticalGrid, vertical);
    EXPECT_EQ(system.horizontalGrid, horizontal);
}

// One row of the table: xScale is 1 for logarithmic and 0 for linear, and name becomes part of the
// test name, so it must be unique and made of letters, digits or underscores.
struct DegenerateCase
{
    const char* name;
    int xScale;
    float minX, maxX, minY, maxY;
    int width, height;
};

class DegenerateAxes : public testing::TestWithParam<DegenerateCase>
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

TEST_P(DegenerateAxes, EndAndDrawNothingWrong)
{
    const auto& c = GetParam();
    CartesianCoordinateSystem system;
    system.xScale = c.xScale;
    system.setXRange(c.minX, c.maxX);
    system.setYRange(c.minY, c.maxY);
    system.setSize(c.width, c.height);
    system.updateGrid();
    // The bound on the line count catches a step so small against the range that the grid would
    // grow without limit.
    EXPECT_LE(system.horizontalGrid.size(), 200003u);
    EXPECT_LE(system.verticalGrid.size(), 200003u);
    for (const auto v : system.horizontalGrid)
        EXPECT_TRUE(std::isfinite(v));
}

constexpr float inf = std::numeric_limits<float>::infinity();

// The values cover equal, reversed, infinite and NaN limits, and logarithmic ranges that touch or
// lie below zero, where the logarithm is undefined.
INSTANTIATE_TEST_SUITE_P(
    Table, DegenerateAxes,
    testing::Values(DegenerateCase{"zeroRange", 0, 5.0f, 5.0f, 1.0f, 1.0f, 400, 300},
                    DegenerateCase{"negativeRange", 0, 10.0f, 0.0f, 5.0f, -5.0f, 400, 300},
                    DegenerateCase{"infiniteRange", 0, -inf, inf, -inf, inf, 400, 300},
                    DegenerateCase{"nanRange", 0, NAN, NAN, NAN, NAN, 400, 300},
                    DegenerateCase{"narrowerThanOneDivision", 0, 0.0f, 10.0f, 0.0f, 1.0f, 110, 80},
                    DegenerateCase{"logFromZero", 1, 0.0f, 20000.0f, -35.0f, 20.0f, 400, 300},
                    DegenerateCase{"logNegative", 1, -10.0f, -1.0f, -35.0f, 20.0f, 400, 300},
                    DegenerateCase{"logInfinite", 1, 10.0f, inf, -35.0f, 20.0f, 400, 300}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FilterDesignAxis, UnzoomedVerticalStepIsTenUpTo500PixelsAndFiveAbove)
{
    juce::ScopedJuceInitialiser_GUI gui;
    CartesianChart chart("Filter");
    chart.chartKind = chart::kFilterEditorChart;
    chart.coordinateSystem->xScale = 1;
    chart.setXRange(10.0f, 22050.0f);
    chart.setYRange(-35.0f, 20.0f);
    // Fetches the grid anew on each call, since resizing and zooming change it; fewer than two
    // lines give 0, which fails both equality checks.
    const auto spacing = [&chart]
    {
        const auto& grid = chart.coordinateSystem->verticalGrid;
        return grid.size() < 2 ? 0.0f : grid[1] - grid[0];
    };
    chart.setSize(900, 550); // coordinate system 500 high
    EXPECT_FLOAT_EQ(spacing(), 10.0f);
    chart.setSize(900, 700);
    EXPECT_FLOAT_EQ(spacing(), 5.0f);
    // Zoomed, the computed step holds again.
    chart.zoomIn({100.0f, -20.0f, 1000.0f, 0.0f}, true);
    EXPECT_NE(spacing(), 5.0f);
}
} // namespace
