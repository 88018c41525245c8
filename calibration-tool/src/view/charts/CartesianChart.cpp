/*
 * Moves a chart through its zoom history and keeps range, zoom text, axes and series in step.
 * Zooming in, stepping back, resetting and restoring all end in applyRange, which judges the new
 * range against history.front(), the unzoomed range. The history therefore has to be up to date
 * before applyRange runs, and the zoomChanged hooks follow once the new range is shown. The
 * remaining code places the thumbnail and the controls, and swaps the chart with another view.
 */
#include "view/charts/CartesianChart.h"

#include "view/charts/AxisMaths.h"

#include <cmath>

namespace
{
/** Width of one side of a range, in decades on a logarithmic axis. */
double extent(float lo, float hi, bool logarithmic)
{
    // On a logarithmic axis equal ratios count as equal widths: 20 to 200 and 2000 to 20000 are
    // both one decade. Both bounds must be positive.
    if (logarithmic)
        return std::log10(static_cast<double>(hi)) - std::log10(static_cast<double>(lo));
    return static_cast<double>(hi) - lo;
}
} // namespace

CartesianChart::CartesianChart(const juce::String& chartName) : ChartBase(chartName)
{
    auto* canvas = new SnapshotCanvas();
    canvas->firstColour = juce::Colour(0xFF1283B9);
    canvas->secondColour = juce::Colour(0xFF64919A);
    canvas->position = {10, 10};
    canvas->canvasWidth = 80;
    canvas->canvasHeight = 40;
    canvas->caption = "Impulse Response";
    attachCanvas(canvas);
    // Inside a constructor the virtual call runs this class's initialise, not a subclass's
    // override. The canvas is attached first because initialise works on the canvases.
    initialise();
}

CartesianChart::~CartesianChart()
{
    zoomSignal.disconnect_all_slots();
}

void CartesianChart::resized()
{
    ChartBase::resized();
    layoutSnapshot();
    layoutSideComponent();
    changed(this);
}

unsigned CartesianChart::addSeries(const boost::shared_ptr<ChartSeries>& newSeries, const unsigned& channel,
                                   int layer)
{
    newSeries->chart = this;
    // The stacking order is set when the series becomes a child: it needs its layer by then.
    newSeries->layer = layer;
    if (viewShown)
        addAndMakeVisible(*newSeries);
    return ChartBase::addSeries(newSeries, channel, layer);
}

void CartesianChart::createControls()
{
    ChartBase::createControls();
    if (controls && !controls->zoomControls)
        createZoomControls(*controls, *this);
}

void CartesianChart::createZoomControls(ChartControlsHolder& holder, CartesianChart& chart)
{
    boost::shared_ptr<ZoomControls> zoom(new ZoomControls());
    // The slot keeps a reference to chart, so the chart must outlive this connection.
    zoom->connection = zoom->clicked.connect([&chart](bool a, bool b) { chart.zoomControlsClicked(a, b); });
    holder.setZoomControls(zoom);
}

void CartesianChart::initialise()
{
    if (auto* partner = getPartnerCanvas())
    {
        if (auto* own = updateCanvas())
            own->caption = name;
        // showView runs initialise again, which brings the thumbnail back after switchView has
        // removed all children.
        addAndMakeVisible(partner);
    }
    ChartBase::initialise();
    coordinateSystem->owner = this;
}

void CartesianChart::seriesOrderChanged(ChartSeries*)
{
    if (auto* partner = getPartnerCanvas())
    {
        if (controls)
            controls->setAlwaysOnTop(true);
        partner->setAlwaysOnTop(true);
    }
}

void CartesianChart::resetZoom()
{
    if (history.empty())
        return;
    const auto first = history.front();
    clearZoomHistory();
    applyRange(first);
}

void CartesianChart::zoomControlsClicked(bool first, bool second)
{
    if (!first && !second && !history.empty())
        zoomBack(false);
}

void CartesianChart::applyRange(chart::SSystemRange range)
{
    if (history.empty())
        zoomText = "1";
    else
    {
        const auto& o = history.front();
        const bool logX = coordinateSystem && coordinateSystem->xScale == 1;
        const bool logY = coordinateSystem && coordinateSystem->yScale == 1;
        // The factor is the ratio of the two areas. Going from 3 decades by 55 units to 1 decade
        // by 25 gives 3 * 2.2 = 6.6, shown as "6"; a ratio of 15 is rounded up to "20". A range
        // without width or height divides by zero and ends up as "MAX ".
        const double ratio = (extent(o.minX, o.maxX, logX) * extent(o.minY, o.maxY, logY)) /
                             (extent(range.minX, range.maxX, logX) * extent(range.minY, range.maxY, logY));
        if (ratio > 1000.0)
        {
            // applyRange only ever sets this flag; zoomBack and clearZoomHistory take it back.
            maxZoomReached = true;
            zoomText = "MAX ";
        }
        else
        {
            zoomText = juce::String(static_cast<double>(axis::niceNumber(static_cast<float>(ratio))), 0);
        }
    }
    if (controls)
    {
        controls->setZoomText(zoomText);
        if (controls->zoomControls)
        {
            controls->zoomControls->hasHistory = !history.empty();
            controls->zoomControls->resized();
        }
    }
    xRangeSet = yRangeSet = true;
    // Stored as requested, even with a NaN bound, in which case the axes keep their old range. The
    // next zoomIn pushes this value onto the history.
    currentRange = range;
    if (coordinateSystem && !std::isnan(range.minX) && !std::isnan(range.minY) && !std::isnan(range.maxX) &&
        !std::isnan(range.maxY))
    {
        coordinateSystem->setXRange(range.minX, range.maxX);
        coordinateSystem->setYRange(range.minY, range.maxY);
        // The setters only store the bounds. The scale factors follow here, and the series are
        // refreshed after that so they meet the new mapping.
        coordinateSystem->updateGrid();
    }
    refreshAllSeries();
}

void CartesianChart::zoomIn(const chart::SSystemRange& range, bool quiet)
{
    action = chart::Action_kZoomIn;
    // Pushed before applyRange, which would otherwise take the first zoom for the unzoomed state
    // and show "1". The push may reallocate, so range must not refer to an element of history.
    history.push_back(currentRange);
    applyRange(range);
    if (quiet)
        zoomChangedQuietly(range, action, true);
    else
        zoomChanged(range, action, true);
    action = chart::Action_kIdle;
}

void CartesianChart::zoomBack(bool quiet)
{
    if (history.empty())
        return;
    action = chart::Action_kZoomBack;
    const auto previous = history.back();
    // Popped before applyRange, so undoing the last step finds an empty history and shows "1".
    history.pop_back();
    applyRange(previous);
    maxZoomReached = false;
    if (quiet)
        zoomChangedQuietly(previous, action, true);
    else
        zoomChanged(previous, action, true);
    action = chart::Action_kIdle;
}

void CartesianChart::restoreZoom(const std::vector<chart::SSystemRange>& stored, bool quiet)
{
    if (stored.empty())
    {
        resetZoom();
        return;
    }
    clearZoomHistory();
    // With stored ranges A, B, C this shows A as unzoomed, then the loop leaves A, B in the
    // history and C on screen. stored must not be this chart's own history, which has just been
    // cleared.
    applyRange(stored.front());
    for (size_t i = 1; i < stored.size(); ++i)
        zoomIn(stored[i], quiet);
}

void CartesianChart::showView(int, int, bool)
{
    initialise();
    layoutSnapshot();
    layoutSideComponent();
    viewShown = true;
}

void CartesianChart::switchView(juce::Component* other, int, int, bool)
{
    viewShown = false;
    if (other == nullptr)
        return;
    auto* otherChart = dynamic_cast<CartesianChart*>(other);
    if (otherChart == nullptr)
        return;
    if (otherChart->chartKind == chart::kImpulseChart)
    {
        removeAllChildren();
        addAndMakeVisible(other);
    }
    else if (otherChart->chartKind == chart::kFilterEditorChart)
    {
        removeAllChildren();
        if (auto* parent = getParentComponent())
            parent->removeChildComponent(this);
    }
}

juce::Rectangle<int> CartesianChart::getViewArea()
{
    return {0, controlsHeight, plotArea.getWidth(), plotArea.getHeight()};
}

void CartesianChart::layoutSnapshot()
{
    if (auto* partner = getPartnerCanvas())
        partner->setBounds(60, 7, juce::jmax(0, partner->canvasWidth), juce::jmax(0, partner->canvasHeight));
}

void CartesianChart::layoutSideComponent()
{
    if (!controls)
        return;
    const auto c = getOwnCanvas() != nullptr ? getOwnCanvas()->canvasWidth : 80;
    // With a plot area 700 wide and a canvas of 80, the controls get 615 pixels and end at the
    // plot area's right edge. When nothing is left, they keep their old bounds.
    const auto w = plotArea.getWidth() - c - 5;
    if (w > 0)
        controls->setBounds(plotArea.getX() + c + 5, 0, w, controlsHeight);
}
