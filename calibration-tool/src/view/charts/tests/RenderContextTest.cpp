/*
 * Checks the pixels that the chart's own path renderer leaves in a JUCE image. Small shapes are
 * drawn through a helper onto a transparent software image, and the resulting alpha and colour are
 * compared with covered areas computed by hand, read from fixtures or rendered by cairo. Coverage
 * passes through a gamma of 1.4 and colours through the sRGB curve, so the expected values go
 * through the same curves first. The final test drives the context directly, to look at its canvas
 * before it is destroyed.
 */
#include "view/charts/ChartRenderContext.h"
#include "view/charts/tests/ChartTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
/** The level after the rasteriser's 1.4 gamma of a coverage 0..1. */
double gammaLevel(double cover)
{
    return std::min(1.0, std::pow(cover, 1.4)) * 255.0;
}

// The inner block ends the context before the Graphics it draws into, and both before the image is
// returned, so callers read finished pixels.
juce::Image render(int width, int height, const std::function<void(ChartRenderContext&)>& draw)
{
    juce::Image target(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    {
        juce::Graphics g(target);
        ChartRenderContext context(g);
        draw(context);
    }
    return target;
}

TEST(ChartRenderContext, HorizontalStrokeCoversItsRowsByTheExactAreasAfterTheGamma)
{
    const auto image = render(20, 20,
                              [](ChartRenderContext& c)
                              {
                                  c.moveTo(2.0f, 10.6f);
                                  c.lineTo(18.0f, 10.6f);
                                  c.stroke(1.5f, juce::Colours::white);
                              });
    // The stroke spans y 9.85 .. 11.35.
    const std::pair<int, double> rows[] = {{8, 0.0}, {9, 0.15}, {10, 1.0}, {11, 0.35}, {12, 0.0}};
    // The sampled columns lie well inside the stroke's ends at 2 and 18, so only the vertical
    // coverage counts.
    for (const auto& [row, cover] : rows)
        for (const auto column : {5, 10, 15})
            EXPECT_NEAR(image.getPixelAt(column, row).getAlpha(), gammaLevel(cover), 1.0) << "row " << row;
}

// The fill colour is taken as linear light and stored sRGB-coded: 0x80 becomes about 188, 0x40
// about 137 and 0x20 about 99.
TEST(ChartRenderContext, ColourIsCodedAsSRGB)
{
    const juce::Colour linear(0xFF804020);
    const auto image = render(10, 10,
                              [&linear](ChartRenderContext& c)
                              {
                                  c.moveTo(0.0f, 0.0f);
                                  c.lineTo(10.0f, 0.0f);
                                  c.lineTo(10.0f, 10.0f);
                                  c.lineTo(0.0f, 10.0f);
                                  c.closePolygon();
                                  c.fill(linear);
                              });
    const auto srgb = [](int level)
    {
        const auto v = level / 255.0;
        const auto coded = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
        return coded * 255.0;
    };
    const auto pixel = image.getPixelAt(5, 5);
    EXPECT_EQ(pixel.getAlpha(), 255);
    EXPECT_NEAR(pixel.getRed(), srgb(0x80), 1.0);
    EXPECT_NEAR(pixel.getGreen(), srgb(0x40), 1.0);
    EXPECT_NEAR(pixel.getBlue(), srgb(0x20), 1.0);
}

TEST(ChartRenderContext, DiagonalStrokeCoversTheExactAreasAndMatchesCairo)
{
    const auto image = render(40, 30,
                              [](ChartRenderContext& c)
                              {
                                  c.moveTo(3.3f, 4.1f);
                                  c.lineTo(35.7f, 25.2f);
                                  c.stroke(1.5f, juce::Colours::white);
                              });
    // Against the exact covered areas (numpy, supersampled): within the rasteriser's 1/256-pixel grid,
    // which the gamma curve (slope up to 1.4) widens to about three levels.
    const auto exact = charttest::readFixture("diagonal_coverage.txt");
    ASSERT_GT(exact.size(), 100u);
    // Each fixture row holds a pixel row, a column and the covered fraction from 0 to 1.
    for (const auto& row : exact)
    {
        const auto y = static_cast<int>(row[0]), x = static_cast<int>(row[1]);
        EXPECT_NEAR(image.getPixelAt(x, y).getAlpha(), gammaLevel(row[2]), 3.0)
            << "row " << y << ", column " << x;
    }
    // Against cairo, whose rasteriser approximates the areas: close per pixel and the same ink.
    const auto reference = charttest::readFixture("cairo_diagonal.txt");
    // The loops below index by pixel row, so a fixture of another height has to stop the test
    // here.
    ASSERT_EQ(reference.size(), 30u);
    double ours = 0.0, theirs = 0.0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
        {
            // Cairo's alpha is proportional to coverage, so it is divided by 255 and then put
            // through the gamma before the comparison.
            const auto cairoAlpha = reference[static_cast<size_t>(y)][static_cast<size_t>(x)];
            const auto alpha = image.getPixelAt(x, y).getAlpha();
            EXPECT_NEAR(alpha, gammaLevel(cairoAlpha / 255.0), 20.0) << "row " << y << ", column " << x;
            // The inverse gamma turns alpha back into coverage, 59 into about 0.35, so that both
            // sums measure area. The total may differ by 2 percent, much tighter than the 20
            // levels allowed for a single pixel.
            ours += std::pow(alpha / 255.0, 1.0 / 1.4);
            theirs += cairoAlpha / 255.0;
        }
    EXPECT_NEAR(ours, theirs, theirs * 0.02);
}

TEST(ChartRenderContext, DrawsOnlyTheClipRegionAtItsOrigin)
{
    juce::Image target(juce::Image::ARGB, 40, 40, true, juce::SoftwareImageType());
    {
        juce::Graphics g(target);
        // The clip spans columns 10 to 29, so the stroke from 0 to 40 sticks out on both sides.
        g.reduceClipRegion(10, 10, 20, 20);
        ChartRenderContext context(g);
        context.moveTo(0.0f, 20.0f);
        context.lineTo(40.0f, 20.0f);
        context.stroke(2.0f, juce::Colours::white);
        // The canvas spans the clip's width and only the rows the stroke touches.
        EXPECT_EQ(context.getImage().getWidth(), 20);
        EXPECT_LT(context.getImage().getHeight(), 10);
        // The image area is relative to the clip's corner, not to the target, whereas the path
        // points use the target's coordinates: y = 20 is drawn in the target's row 20.
        EXPECT_TRUE(juce::Rectangle<int>(0, 0, 20, 20).contains(context.getImageArea()));
    }
    // Columns 5 and 35 lie outside the clip and 15 inside it.
    EXPECT_EQ(target.getPixelAt(5, 20).getAlpha(), 0);
    EXPECT_GT(target.getPixelAt(15, 20).getAlpha(), 200);
    EXPECT_EQ(target.getPixelAt(35, 20).getAlpha(), 0);
}
} // namespace
