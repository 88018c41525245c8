/*
 * Turns axis ranges into a grid, labels and a cached axes image, and maps values to plot pixels
 * and back. updateGrid drives the work: it derives the steps from the plot size, then the scale
 * factors, then the grids and the image, and finally announces the plot area. The mapping depends
 * on those factors, so a changed range or scale type takes effect only after another updateGrid.
 * Painting just copies the image, which is drawn late if the chart was off screen when its grid
 * changed.
 */
#include "view/charts/CartesianCoordinateSystem.h"

#include "utils/graphics/BlankImage.h"
#include "view/charts/AxisMaths.h"
#include "view/charts/CartesianChart.h"

#include <cmath>

namespace
{
// Guards the drawing calls: logarithms of values at or below zero and ranges without width give
// infinite or NaN pixels.
bool finitePoint(float x, float y)
{
    return std::isfinite(x) && std::isfinite(y);
}
} // namespace

juce::Font chartFont(float height)
{
    // The limits keep a zero or negative height from reaching the font.
    return juce::Font("Liberation Sans", juce::jlimit(0.1f, 10000.0f, height), juce::Font::plain);
}

float glyphWidth(const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, text, 0.0f, 0.0f);
    // The count of -1 takes in all glyphs, and true includes white space.
    return glyphs.getBoundingBox(0, -1, true).getWidth();
}

void BaseCoordinateSystem::updateGrid()
{
    const auto width = plotWidth();
    const auto height = plotHeight();
    if (width == 0 || height == 0 || !ready)
        return;
    xDivisions = static_cast<int>(static_cast<float>(width) / xPixelsPerDivision);
    // A plot 730 wide has 14 divisions of 50, so 0 to 25000 gives 1785.7, rounded up to a step of
    // 2000. Below 50 pixels there are 0 divisions; the infinite quotient becomes step 0 and a
    // linear axis gets no grid.
    xStep = axis::niceNumber((maxX - minX) / static_cast<float>(xDivisions));
    yDivisions = static_cast<int>(static_cast<float>(height) / yPixelsPerDivision);
    yStep = axis::niceNumber((maxY - minY) / static_cast<float>(yDivisions));
    // The order matters: computeGrid needs the steps, drawing needs the scale factors, and
    // listeners of plotAreaChanged should find both renewed.
    updateScaleFactors();
    renderAxes();
    plotAreaChanged(juce::Rectangle<int>(plotX(), 0, static_cast<int>(width), static_cast<int>(height)));
}

juce::Point<float> BaseCoordinateSystem::toPixel(juce::Point<float> value)
{
    valueToPixel(value.x, value.y, 2, 2);
    return value;
}

juce::Point<float> BaseCoordinateSystem::toValue(juce::Point<float> pixel)
{
    pixelToValue(pixel.x, pixel.y);
    return pixel;
}

CartesianCoordinateSystem::CartesianCoordinateSystem()
{
    setInterceptsMouseClicks(false, false);
}

unsigned CartesianCoordinateSystem::plotWidth() const
{
    // Clamped before the cast, since a negative width would wrap to a huge unsigned number. A
    // component 800 wide leaves 800 - 40 - 20 - 10 = 730 with the default bands.
    return static_cast<unsigned>(juce::jmax(0, getWidth() - leftLabelBand - leftTickBand - rightMargin));
}

unsigned CartesianCoordinateSystem::plotHeight() const
{
    return static_cast<unsigned>(juce::jmax(0, getHeight() - bottomLabelBand - bottomTitleBand));
}

void CartesianCoordinateSystem::setXRange(float min, float max)
{
    if (xScale == 1)
    {
        // Keeps the logarithms defined: -5 to 1000 becomes 0.000001 to 1000. max is compared with
        // the raised min, so the range never turns round. xScale must be set before the call for
        // this to apply.
        min = juce::jmax(min, kLowestLogValue);
        max = juce::jmax(max, min);
    }
    minX = min;
    maxX = max;
}

void CartesianCoordinateSystem::setYRange(float min, float max)
{
    // Bounds are taken as they come, so a logarithmic Y axis needs positive ones from the caller.
    minY = min;
    maxY = max;
}

void CartesianCoordinateSystem::setXAxisLabel(const boost::shared_ptr<CartesianCoordinateSystem>& system,
                                              const juce::String& label)
{
    // A null system is ignored. The title is part of the cached image, so a new text appears only
    // when that image is next drawn.
    if (system)
        system->setXAxisLabel(label);
}

void CartesianCoordinateSystem::setYAxisLabel(const boost::shared_ptr<CartesianCoordinateSystem>& system,
                                              const juce::String& label)
{
    if (system)
        system->setYAxisLabel(label);
}

void CartesianCoordinateSystem::updateScaleFactors()
{
    const auto width = static_cast<float>(plotWidth());
    const auto height = static_cast<float>(plotHeight());
    // The logarithmic factor is pixels per power of the base: 20 to 20000 over 730 pixels is 3
    // decades, about 243.3 pixels each. 50 stands in when the ratio of the bounds is not positive.
    if (xScale == 1)
        xLogFactor = maxX / minX > 0.0f
                         ? width / (std::log(maxX / minX) / std::log(static_cast<float>(xLogBase)))
                         : 50.0f;
    if (yScale == 1)
        yLogFactor = maxY / minY > 0.0f
                         ? height / (std::log(maxY / minY) / std::log(static_cast<float>(yLogBase)))
                         : 50.0f;
    // Computed for a logarithmic axis too, because a caller of valueToPixel can force linear X
    // with choice 0.
    xLinearFactor = width / (maxX - minX);
    yLinearFactor = height / (maxY - minY);
}

void CartesianCoordinateSystem::valueToPixel(float& x, float& y, int xScaleChoice, int yScaleChoice)
{
    const int xs = xScaleChoice == 2 ? xScale : xScaleChoice;
    const int ys = yScaleChoice == 2 ? yScale : yScaleChoice;
    if (xs == 0)
        x = (x - minX) * xLinearFactor;
    else if (xs == 1)
    {
        // Zero and negative values have no logarithm and land on the left edge, so pixelToValue
        // returns minX for them.
        if (x <= 0.0f)
            x = minX;
        x = std::log(x / minX) / std::log(static_cast<float>(xLogBase)) * xLogFactor;
    }
    if (ys == 1)
        y = std::log(y / minY) / std::log(static_cast<float>(yLogBase)) * yLogFactor;
    else if (ys == 0 && yScale == 0)
        y = (y - minY) * yLinearFactor;
    // Pixels count downwards, so minY lies at the plot height and maxY at 0. With -35 to 20 over
    // 360 pixels, value 0 is 229.1 above the bottom and gives y = 130.9.
    y = static_cast<float>(plotHeight()) - y;
}

void CartesianCoordinateSystem::pixelToValue(float& x, float& y)
{
    if (xScale == 0)
        x = minX + x / xLinearFactor;
    else if (xScale == 1)
        x = minX * std::pow(static_cast<float>(xLogBase), x / xLogFactor);
    if (yScale == 0)
        y = minY + (static_cast<float>(plotHeight()) - y) / yLinearFactor;
    else if (yScale == 1)
        y = minY *
            std::pow(static_cast<float>(yLogBase), (static_cast<float>(plotHeight()) - y) / yLogFactor);
}

std::vector<float> CartesianCoordinateSystem::computeGrid(bool vertical, float lo, float hi)
{
    auto step = axis::truncateStep(vertical ? yStep : xStep);
    // The fixed step holds while the history is empty, and also in a zoomed chart whose
    // zoomEnabled is false. It depends on the height of the whole component, not of the plot.
    if (vertical && owner != nullptr && owner->chartKind == chart::kFilterEditorChart &&
        (!owner->zoomEnabled || owner->history.empty()))
        step = getHeight() <= 500 ? 10.0f : 5.0f;
    if (!vertical && xScale == 1)
        return axis::logarithmicGrid(lo, hi, xLogBase, gridFallback);
    return axis::linearGrid(step, lo, hi);
}

std::vector<float> CartesianCoordinateSystem::labelsWithoutMarkers(bool horizontal) const
{
    std::vector<float> values;
    for (const auto v : horizontal ? horizontalLabels : verticalLabels)
        if (v != axis::kNoLabel)
            values.push_back(v);
    return values;
}

float CartesianCoordinateSystem::labelWidth(const juce::String& text, float height) const
{
    return glyphWidth(chartFont(height), text);
}

float CartesianCoordinateSystem::fitLabelFontHeight(bool horizontal, float h)
{
    if (h == 0.0f)
        h = labelFontHeight;
    const auto labels = labelsWithoutMarkers(horizontal);
    if (labels.size() < 2)
        return h;
    // Counted over the whole grid, as in drawAxesImage, so the measured texts are the ones drawn.
    const auto n = axis::labelCharacterCount(horizontal ? horizontalGrid : verticalGrid);
    for (; h > kMinimumFontHeight; h -= 0.2f)
    {
        bool fits = true;
        if (horizontal)
        {
            float previousX = 0.0f, previousWidth = 0.0f;
            for (size_t i = 0; i < labels.size() && fits; ++i)
            {
                float x = labels[i], y = minY;
                valueToPixel(x, y, 2, 2);
                const auto width = labelWidth(axis::formatAxisLabel(labels[i], true, maxX, n), h);
                // Labels 50 pixels apart fail when the left one is 46 wide: 46 + 5 exceeds 50. One
                // clash is enough to try the next smaller height.
                if (i > 0 && x - previousX < previousWidth + labelGap)
                    fits = false;
                previousX = x;
                previousWidth = width;
            }
        }
        else
        {
            float widest = 0.0f;
            for (const auto v : labels)
                widest = juce::jmax(widest, labelWidth(axis::formatAxisLabel(v, false, maxX, n), h));
            fits = widest + labelGap <= static_cast<float>(leftLabelBand);
        }
        if (fits)
            return h;
    }
    return kMinimumFontHeight;
}

void CartesianCoordinateSystem::renderAxes()
{
    // With a NaN bound the previous grids stay in use.
    if (!std::isnan(minX) && !std::isnan(minY) && !std::isnan(maxX) && !std::isnan(maxY))
    {
        verticalGrid = computeGrid(true, minY, maxY);
        horizontalGrid = computeGrid(false, minX, maxX);
    }
    verticalLabels = verticalGrid;
    // labelValues matches values from 10 upwards, so below 1 no grid value would get a label, and
    // the evenly spaced fallback values would seldom match. Otherwise 20, 30, 50 and 70 are
    // labelled, while 40 stays blank.
    horizontalLabels = axis::labelValues(horizontalGrid, labelMantissas, maxX < 1.0f || gridFallback);
    // A chart that is not on screen (a strip in the background following a zoom) draws its axes
    // image when it is painted or asked for it; the grids above are current at once.
    if (!isShowing())
    {
        axesStale = true;
        return;
    }
    drawAxesImage();
    repaint();
}

const juce::Image& CartesianCoordinateSystem::getAxesImage()
{
    if (axesStale)
        drawAxesImage();
    return axesImage;
}

void CartesianCoordinateSystem::drawAxesImage()
{
    axesStale = false;
    // An unchanged size reuses the pixels. Copies of a juce::Image share them, so a copy taken
    // from getAxesImage changes with the next redraw.
    if (axesImage.isValid() && axesImage.getWidth() == getWidth() && axesImage.getHeight() == getHeight())
        axesImage.clear(axesImage.getBounds());
    else
        axesImage = createBlankImage(getWidth(), getHeight());
    juce::Graphics g(axesImage);

    const auto x0 = static_cast<float>(plotX());
    const auto height = static_cast<float>(plotHeight());
    const auto width = static_cast<float>(plotWidth());

    g.setColour(gridColour);
    for (const auto v : verticalGrid)
    {
        float ax = minX, ay = v, bx = maxX, by = v;
        valueToPixel(ax, ay, 2, 2);
        valueToPixel(bx, by, 2, 2);
        // A symmetric grid can leave the range: with -35 to 20, the value 30 falls above the plot
        // and is skipped. A line exactly on the bottom edge is left to the border.
        if (finitePoint(ax, ay) && finitePoint(bx, by) && ay >= 0.0f && ay < height)
            g.drawLine(ax + x0, ay, bx + x0, by, lineThickness);
    }
    for (const auto v : horizontalGrid)
    {
        float ax = v, ay = minY, bx = v, by = maxY;
        valueToPixel(ax, ay, 2, 2);
        valueToPixel(bx, by, 2, 2);
        // The first grid value may lie below minX, such as 2000 for a minimum of 2500, and would
        // run through the label band.
        if (finitePoint(ax, ay) && finitePoint(bx, by) && ax >= 0.0f)
            g.drawLine(ax + x0, ay, bx + x0, by, lineThickness);
    }

    if (horizontalLabelPlacement != 0 && !horizontalLabels.empty())
    {
        const auto h = fitLabelFontHeight(true, 0.0f);
        const auto n = axis::labelCharacterCount(horizontalGrid);
        const auto font = chartFont(h);
        g.setColour(labelColour);
        for (const auto v : horizontalLabels)
        {
            if (v == axis::kNoLabel)
                continue;
            float x = v, y = minY;
            valueToPixel(x, y, 2, 2);
            if (!std::isfinite(x) || x + x0 < x0)
                continue;
            const auto text = axis::formatAxisLabel(v, true, maxX, n);
            juce::GlyphArrangement glyphs;
            glyphs.addLineOfText(font, text, 0.0f, 0.0f);
            const auto box = glyphs.getBoundingBox(0, -1, true);
            // Centres the text on its grid line; box.getX() is subtracted because the glyphs need
            // not start at 0.
            glyphs.moveRangeOfGlyphs(0, -1, x + x0 - box.getWidth() / 2.0f - box.getX(),
                                     height + box.getHeight());
            glyphs.draw(g);
        }
    }

    if (verticalLabelPlacement != 0 && !verticalLabels.empty())
    {
        const auto h = fitLabelFontHeight(false, 0.0f);
        const auto n = axis::labelCharacterCount(verticalGrid);
        g.setFont(chartFont(h));
        for (const auto v : verticalLabels)
        {
            float x = minX, y = v;
            valueToPixel(x, y, 2, 2);
            // Written as a negation so that NaN, which fails both comparisons, is skipped as well.
            if (!(y >= 0.0f && y < height))
                continue;
            const auto text = axis::formatAxisLabel(v, false, maxX, n);
            g.setColour(labelColour);
            if (verticalLabelPlacement == 3)
            {
                // The plot starts at x = 0 in this placement, so no offset is added. The box ends
                // at y, which puts the text above its tick.
                g.drawText(text, juce::Rectangle<float>(width + 5.0f, y - 20.0f, 35.0f, 20.0f),
                           juce::Justification::centredLeft, false);
                g.setColour(gridColour);
                g.drawLine(width, y, static_cast<float>(getWidth()), y, lineThickness);
            }
            else
            {
                // The text ends at 48 and the tick runs from 50 to 60, the plot edge with the
                // default bands of 40 and 20. These positions are fixed and do not follow other
                // band widths.
                g.drawSingleLineText(text, 48, juce::roundToInt(y + 4.0f), juce::Justification::right);
                g.setColour(gridColour);
                g.drawLine(50.0f, y, 60.0f, y, lineThickness);
            }
        }
    }

    const auto titleFont = chartFont(14.0f);
    g.setFont(titleFont);
    g.setColour(titleColour);
    if (xTitle.isNotEmpty())
    {
        // Rounded up so that the box is not narrower than the text.
        const auto w = static_cast<int>(std::ceil(glyphWidth(titleFont, xTitle)));
        const auto h = juce::roundToInt(titleFont.getHeight());
        g.drawText(xTitle, axesImage.getWidth() - 10 - w, axesImage.getHeight() - 5 - h, w, h,
                   juce::Justification::topLeft, false);
    }
    if (verticalLabelPlacement == 2 && yTitle.isNotEmpty())
    {
        const auto w = glyphWidth(chartFont(14.0f), yTitle);
        // Turns the title a quarter anticlockwise: its start goes to (16, w + 16) and its end to
        // (16, 16), so it reads upwards. The transform stays on g, so anything drawn after it
        // would be turned too.
        g.addTransform(juce::AffineTransform(0.0f, 1.0f, 16.0f, -1.0f, 0.0f, w + 16.0f));
        g.drawSingleLineText(yTitle, 0, 0);
    }
}

void CartesianCoordinateSystem::paint(juce::Graphics& g)
{
    if (axesStale)
        drawAxesImage();
    if (axesImage.isValid())
        g.drawImageAt(axesImage, 0, 0);
}

void CartesianCoordinateSystem::paintOverChildren(juce::Graphics& g)
{
    // Drawn after the children, so that they cannot cover the border.
    g.setColour(gridColour);
    g.drawRect(juce::Rectangle<float>(static_cast<float>(plotX()), 0.0f, static_cast<float>(plotWidth()),
                                      static_cast<float>(plotHeight())),
               lineThickness);
}

void CartesianCoordinateSystem::resized()
{
    updateGrid();
}
