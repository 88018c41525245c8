#pragma once

#include "view/charts/ChartTypes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>

#include <vector>

class CartesianChart;

/** The ranges, scale types, grid and margins of a chart's axes, and the mapping between values and
    plot pixels. Message thread. */
class BaseCoordinateSystem : public VisuallyBlockable
{
public:
    /** The plot area in the component's coordinates, after every grid update. */
    boost::signals2::signal<void(juce::Rectangle<int>)> plotAreaChanged;

    float minX = 0.0f, minY = -35.0f, maxX = 25000.0f, maxY = 20.0f;
    std::vector<float> horizontalGrid, verticalGrid;
    /** Values that get a label; axis::kNoLabel marks a grid value without one. */
    std::vector<float> horizontalLabels, verticalLabels;
    std::vector<float> labelMantissas{1.0f, 2.0f, 3.0f, 5.0f, 7.0f};
    /** 0 linear, 1 logarithmic. */
    int xScale = 0, yScale = 0;
    float xLogFactor = 100.0f, yLogFactor = 100.0f;
    float xLinearFactor = 1.0f, yLinearFactor = 1.0f;
    int xDivisions = 0, yDivisions = 0;
    float xPixelsPerDivision = 50.0f, yPixelsPerDivision = 50.0f;
    int leftLabelBand = 40, leftTickBand = 20, rightMargin = 10, bottomLabelBand = 20, bottomTitleBand = 20;
    float xStep = 10.0f, yStep = 0.5f;
    int xLogBase = 10, yLogBase = 10;
    /** 0 hides the horizontal labels. */
    int horizontalLabelPlacement = 6;
    /** 0 hides the vertical labels, 2 left of the plot with the vertical title, 3 right of it. */
    int verticalLabelPlacement = 2;
    juce::String xTitle, yTitle;
    /** updateGrid does nothing while false. */
    bool ready = true;

    /** Maps a value pair to pixels relative to the plot's top-left corner, in place. A choice of 2
        takes the axis's own scale type, 0 and 1 force linear or logarithmic. */
    virtual void valueToPixel(float& x, float& y, int xScaleChoice, int yScaleChoice) = 0;
    /** The inverse of valueToPixel with the axes' own scale types. */
    virtual void pixelToValue(float& x, float& y) = 0;
    /** Recomputes divisions, steps, scale factors and the axes image; emits plotAreaChanged. */
    virtual void updateGrid();
    virtual unsigned plotWidth() const = 0;
    virtual unsigned plotHeight() const = 0;
    virtual void updateScaleFactors() = 0;
    virtual void renderAxes() = 0;

    juce::Point<float> toPixel(juce::Point<float> value);
    juce::Point<float> toValue(juce::Point<float> pixel);

    /** Left edge of the plot area in the component. */
    int plotX() const { return verticalLabelPlacement == 2 ? leftLabelBand + leftTickBand : 0; }

protected:
    ~BaseCoordinateSystem() = default;
};

/** The axes of a cartesian chart as a component: draws grid, labels and titles from a cached image
    and the plot border over the series. Never takes mouse clicks. Message thread. */
class CartesianCoordinateSystem : public juce::Component, public BaseCoordinateSystem
{
public:
    CartesianCoordinateSystem();

    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;

    void valueToPixel(float& x, float& y, int xScaleChoice, int yScaleChoice) override;
    void pixelToValue(float& x, float& y) override;
    /** Draws the axes image at once while on screen, else when painted or asked for. */
    void renderAxes() override;
    void updateScaleFactors() override;
    unsigned plotWidth() const override;
    unsigned plotHeight() const override;

    /** Sets the X range; on a logarithmic axis the minimum is raised to the lowest admissible value
        and the maximum to at least the minimum. */
    void setXRange(float min, float max);
    void setYRange(float min, float max);

    void setXAxisLabel(const juce::String& label) { xTitle = label; }
    void setYAxisLabel(const juce::String& label) { yTitle = label; }
    static void setXAxisLabel(const boost::shared_ptr<CartesianCoordinateSystem>& system,
                              const juce::String& label);
    static void setYAxisLabel(const boost::shared_ptr<CartesianCoordinateSystem>& system,
                              const juce::String& label);

    /** Grid values of one axis over lo..hi with the axis' current step (see axis::linearGrid and
        axis::logarithmicGrid); the filter-design chart's unzoomed vertical axis uses 10 or 5 dB. */
    std::vector<float> computeGrid(bool vertical, float lo, float hi);
    /** Label font height that lets the axis' labels fit, from h (0: labelFontHeight) down in steps
        of 0.2, never below kMinimumFontHeight. */
    float fitLabelFontHeight(bool horizontal, float h);

    /** The axes image, drawn first when it is out of date. */
    const juce::Image& getAxesImage();

    /** The lowest value of a logarithmic X axis. */
    static constexpr float kLowestLogValue = 1.0e-6f;
    static constexpr float kMinimumFontHeight = 5.0f;

    juce::Colour titleColour{0xFFFFFFFF}, gridColour{0xFFFFFFFF}, labelColour{0xFFFFFFFF};
    float lineThickness = 0.25f;
    float labelGap = 5.0f;
    float labelFontHeight = 15.0f;
    CartesianChart* owner = nullptr;
    bool gridFallback = false;

private:
    std::vector<float> labelsWithoutMarkers(bool horizontal) const;
    float labelWidth(const juce::String& text, float height) const;

    /** Draws grid, labels and titles into the axes image. */
    void drawAxesImage();

    juce::Image axesImage;
    /** The grid changed while the chart was not on screen: the image is drawn when needed. */
    bool axesStale = false;

    JUCE_DECLARE_NON_COPYABLE(CartesianCoordinateSystem)
};
