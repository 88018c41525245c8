/*
 * Holds a chart together: a coordinate system maps between pixels and values, registered series
 * lie over its plot area, and a controls panel above carries their switches and the tooltip
 * window. initialise creates the coordinate system and the panel and belongs before addSeries.
 * Layout runs as a chain: the panel signals its height, the coordinate system is placed below it,
 * and its plot area signal places the series. A mouse drag grows a band, which is turned into a
 * value range and handed to CartesianChart. Shared objects are also child components, so teardown
 * detaches them before deleting the remaining children.
 */
#include "view/charts/ChartBase.h"

#include "model/proxy/DataProxy.h"
#include "view/charts/CartesianChart.h"

#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <cmath>

namespace
{
// A failed conversion gives an empty string, so showTooltip does not have to handle the exception.
std::string textOf(float value)
{
    try
    {
        return boost::lexical_cast<std::string>(value);
    }
    catch (const boost::bad_lexical_cast&)
    {
        return {};
    }
}
} // namespace

void ZoomLayer::zoomMouseDown(const juce::MouseEvent& e)
{
    // This flag lets the later drag and release events through; ChartBase gets here only after its
    // own checks in mouseDown.
    dragging = true;
    pressPosition = e.getPosition();
    zoomRectangle->setBounds(pressPosition.x, pressPosition.y, 0, 0);
    zoomRectangle->setVisible(true);
    zoomRectangle->toFront(false);
}

void ZoomLayer::zoomMouseDrag(const juce::MouseEvent& e)
{
    const auto current = e.position;
    const auto press = pressPosition.toFloat();
    // Smaller corner plus absolute differences lets the band grow in any direction: pressed at
    // (100, 80) and now at (60, 120), it sits at (60, 80) and is 40 by 40.
    zoomRectangle->setBounds(
        juce::roundToInt(std::min(current.x, press.x)), juce::roundToInt(std::min(current.y, press.y)),
        std::abs(juce::roundToInt(current.x - press.x)), std::abs(juce::roundToInt(current.y - press.y)));
    zoomRectangle->setVisible(true);
}

bool ZoomLayer::zoomMouseUp(const juce::MouseEvent&)
{
    // Both sides must exceed the minimum: with the defaults a 10 by 10 band is dropped and an 11
    // by 11 one is accepted.
    const auto accepted =
        zoomRectangle->getWidth() > minimumWidth && zoomRectangle->getHeight() > minimumHeight;
    // getZoomRange reads the rectangle's bounds, so it must run before the size is reset below.
    if (accepted)
        zoomRange = getZoomRange();
    dragging = false;
    zoomRectangle->setVisible(false);
    zoomRectangle->setSize(0, 0);
    return accepted;
}

ChartBase::ChartBase(const juce::String& chartName) : name(chartName)
{
    setName(chartName);
    // Held by raw pointer. It becomes a child in initialise; releaseChildren deletes it directly
    // only if it is not a child of this chart by then.
    zoomRectangle = new ZoomRectangle();
    zoomRectangle->setVisible(false);
    zoomRectangle->setSize(0, 0);
    zoomRectangle->setAlwaysOnTop(true);
}

ChartBase::~ChartBase()
{
    releaseChildren();
}

void ChartBase::releaseChildren()
{
    reordering = true; // no re-ordering while the children go
    if (controls)
    {
        removeChildComponent(controls.get());
        controls.reset();
    }
    // Disconnecting stops a series that outlives the chart from mapping through its coordinate
    // system. Taking it out of the child list keeps deleteAllChildren from deleting an object that
    // shared pointers own.
    for (auto& [seriesId, registered] : series)
    {
        for (auto& connection : registered->chartConnections)
            connection.disconnect();
        registered->chart = nullptr; // a caller may keep the series
        removeChildComponent(registered.get());
    }
    series.clear();
    if (coordinateSystem)
    {
        removeChildComponent(coordinateSystem.get());
        coordinateSystem.reset();
    }
    // As a child, the rectangle is deleted by deleteAllChildren below; deleting it here as well
    // would free it twice.
    if (zoomRectangle != nullptr && zoomRectangle->getParentComponent() != this)
        delete zoomRectangle;
    zoomRectangle = nullptr;
    // Views and thumbnails shown here belong to their own holders.
    for (int i = getNumChildComponents(); --i >= 0;)
    {
        // The loop counts down so that removing a child does not shift the indices still to be
        // visited.
        auto* child = getChildComponent(i);
        if (dynamic_cast<ChartBase*>(child) != nullptr || dynamic_cast<SnapshotCanvas*>(child) != nullptr)
            removeChildComponent(child);
    }
    deleteAllChildren();
}

bool ChartBase::isInPlotStrip(juce::Point<int> position) const
{
    // Both ranges are half-open: with a left edge of 40 and a width of 200, x runs from 40 to 239.
    // Vertically the strip starts at controlsHeight, the offset the series are placed at, not at
    // the plot area's own y.
    return position.x >= plotArea.getX() && position.x < plotArea.getRight() &&
           position.y >= controlsHeight && position.y < controlsHeight + plotArea.getHeight();
}

void ChartBase::mouseMove(const juce::MouseEvent& e)
{
    setMouseCursor(isInPlotStrip(e.getPosition()) ? juce::MouseCursor::CrosshairCursor
                                                  : juce::MouseCursor::NormalCursor);
}

void ChartBase::mouseDown(const juce::MouseEvent& e)
{
    auto* cartesian = dynamic_cast<CartesianChart*>(this);
    // For other chart types, at maximum zoom or outside the plot, no band starts and dragging
    // stays false, so drag and release do nothing.
    if (cartesian != nullptr && !cartesian->maxZoomReached && isInPlotStrip(e.getPosition()))
        zoomMouseDown(e);
}

void ChartBase::mouseDrag(const juce::MouseEvent& e)
{
    auto* cartesian = dynamic_cast<CartesianChart*>(this);
    if (!dragging || cartesian == nullptr || cartesian->maxZoomReached)
        return;
    zoomMouseDrag(e);
    // Only the horizontal edges are held inside the chart. setLeft keeps the right edge in place,
    // so a band from -20 to 80 becomes 0 to 80.
    auto bounds = zoomRectangle->getBounds();
    if (bounds.getRight() > getWidth())
        bounds.setRight(getWidth());
    if (bounds.getX() < 0)
        bounds.setLeft(0);
    zoomRectangle->setBounds(bounds);
    repaint();
}

void ChartBase::mouseUp(const juce::MouseEvent& e)
{
    if (!dragging)
        return;
    mouseDrag(e); // the band ends where the button is released
    // zoomRange is fresh only when zoomMouseUp returns true; a band that is too small ends here
    // without a zoom.
    if (zoomMouseUp(e))
        if (auto* cartesian = dynamic_cast<CartesianChart*>(this))
            cartesian->zoomIn(zoomRange, false);
}

void ChartBase::mouseDoubleClick(const juce::MouseEvent&)
{
    auto* cartesian = dynamic_cast<CartesianChart*>(this);
    if (cartesian != nullptr && !cartesian->history.empty())
        cartesian->zoomBack(false);
}

void ChartBase::visibilityChanged()
{
    // The tooltip is placed in screen coordinates and is not added as a child here, so it is
    // hidden explicitly.
    if (auto* window = getTooltipWindow())
        window->setVisible(false);
}

void ChartBase::childrenChanged()
{
    // toBehind below changes the child order, which calls this method again; the flag cuts that
    // recursion off.
    if (reordering)
        return;
    reordering = true;
    std::vector<ChartSeries*> children;
    for (auto* child : getChildren())
        if (auto* s = dynamic_cast<ChartSeries*>(child))
            children.push_back(s);
    if (children.size() >= 2)
    {
        // Series are put one behind the other by rising layer: layers 0, 1 and 2 end with 0 in
        // front and 2 at the back. The hook therefore receives the rearmost series, and it is not
        // called for fewer than two.
        std::stable_sort(children.begin(), children.end(),
                         [](const ChartSeries* a, const ChartSeries* b) { return a->layer < b->layer; });
        for (size_t i = 1; i < children.size(); ++i)
            children[i]->toBehind(children[i - 1]);
        seriesOrderChanged(children.back());
    }
    reordering = false;
}

void ChartBase::layoutCoordinateSystem()
{
    if (!coordinateSystem)
        return;
    // A chart lower than the strip gets height 0 instead of a negative one, for example 30 high
    // with a strip of 50.
    const juce::Rectangle<int> bounds(0, controlsHeight, getWidth(),
                                      juce::jmax(0, getHeight() - controlsHeight));
    if (coordinateSystem->getBounds() != bounds)
        coordinateSystem->setBounds(bounds);
}

void ChartBase::resized()
{
    layoutCoordinateSystem();
}

unsigned ChartBase::addSeries(const boost::shared_ptr<ChartSeries>& newSeries, const unsigned& channel,
                              int layer)
{
    const auto seriesId = ++nextSeriesId;
    newSeries->id = seriesId;
    newSeries->channel = channel;
    newSeries->layer = layer;
    newSeries->chart = this;
    series[seriesId] = newSeries;
    // The slots capture this pointer by value, so a coordinate system created later would not
    // reach them; it has to exist before a series is added.
    auto system = coordinateSystem;
    newSeries->chartConnections.push_back(
        newSeries->toPixelMapping.connect([system](juce::Point<float> p) { return system->toPixel(p); }));
    newSeries->chartConnections.push_back(
        newSeries->toValueMapping.connect([system](juce::Point<float> p) { return system->toValue(p); }));
    // Without a plot area yet, the series is left unplaced until onPlotAreaChanged supplies the
    // bounds.
    if (plotArea.getWidth() > 0)
        newSeries->setBounds(plotArea.getX(), controlsHeight, plotArea.getWidth(), plotArea.getHeight());
    // A bindable series that is not a master gets no switch of its own. It takes over the state of
    // the first master, in id order, whose group equals its target; with no such master its state
    // stays as it is.
    if (newSeries->bindable && !newSeries->bindingMaster)
    {
        for (const auto& [otherId, other] : series)
            if (other != newSeries && other->bindingMaster && other->bindingGroup == newSeries->bindingTarget)
            {
                newSeries->setState(other->getState(), false);
                break;
            }
    }
    else if (controls)
    {
        controls->addControl(boost::shared_ptr<ChartControl>(new ChartControl(newSeries.get())), channel);
    }
    return seriesId;
}

boost::shared_ptr<ChartSeries> ChartBase::getSeries(const unsigned& seriesId)
{
    const auto found = series.find(seriesId);
    return found == series.end() ? boost::shared_ptr<ChartSeries>() : found->second;
}

void ChartBase::removeSeries(const unsigned& seriesId)
{
    if (auto found = getSeries(seriesId))
        removeSeries(found);
}

void ChartBase::removeSeries(const boost::shared_ptr<ChartSeries>& oldSeries)
{
    if (!oldSeries)
        return;
    // The control keeps a raw pointer to the series, so it must leave the panel before the series
    // can be destroyed.
    if (controls)
        if (auto control = controls->findControl(oldSeries.get()))
            controls->removeControl(control);
    for (auto it = series.begin(); it != series.end(); ++it)
    {
        if (it->second != oldSeries)
            continue;
        oldSeries->removed = true;
        for (auto& connection : oldSeries->chartConnections)
            connection.disconnect();
        oldSeries->chartConnections.clear();
        if (tooltipShown && tooltipSeriesId == it->first)
            hideTooltip(it->first);
        removeChildComponent(oldSeries.get());
        oldSeries->chart = nullptr;
        // Erasing comes last because oldSeries may refer to this very map entry. The iterator is
        // invalid afterwards, hence the break.
        series.erase(it);
        break;
    }
}

void ChartBase::showTooltip(const unsigned& seriesId, const juce::Point<int>& position, int)
{
    // An unknown id leaves a tooltip already on screen as it is; without a controls panel there is
    // no window to fill.
    auto shown = getSeries(seriesId);
    auto* window = getTooltipWindow();
    if (!shown || window == nullptr)
        return;
    tooltipSeriesId = seriesId;
    tooltipShown = true;

    const auto screen = localPointToGlobal(position);
    window->setTopLeftPosition(screen.x, screen.y - 5);

    const auto value = shown->mapToValue(position.toFloat());
    const auto xText = shown->formatX(textOf(value.x));
    const auto yText = shown->formatY(textOf(value.y));

    // A channel the proxy does not list has no title.
    const auto& entries = ovrin::DataProxy::getInstance()->entries;
    window->title = shown->channel < entries.size() ? entries[shown->channel].name : juce::String();
    const auto nameLine = window->title.isEmpty() ? shown->name : shown->name + " (" + window->title + ")";
    window->text = nameLine + "\n" + xText + "\n" + yText;

    const auto font = chartFont(13.0f);
    // The widest of the three lines sets the wrap width, and the extra tenth is slack against that
    // line being broken.
    float widest = 0.0f;
    for (const auto& line : {nameLine, xText, yText})
        widest = std::max(widest, std::ceil(glyphWidth(font, line)));
    window->glyphs.clear();
    window->glyphs.addJustifiedText(font, window->text, 4.0f, 13.0f, widest * 1.1f,
                                    juce::Justification::topLeft);
    const auto box = window->glyphs.getBoundingBox(0, -1, true);
    // Rounding outwards keeps partly covered pixels, and 8 adds the margins: text from 4.0 to 96.3
    // gives 97 - 4 + 8 = 101 pixels.
    window->setSize(static_cast<int>(std::ceil(box.getRight()) - std::floor(box.getX())) + 8,
                    static_cast<int>(std::ceil(box.getBottom()) - std::floor(box.getY())) + 8);
    window->setVisible(true);
    window->repaint();
}

void ChartBase::hideTooltip(const unsigned& seriesId)
{
    // A late request from one series must not take away the tooltip another has shown since.
    if (!tooltipShown || tooltipSeriesId != seriesId)
        return;
    if (auto* window = getTooltipWindow())
        window->setVisible(false);
    tooltipShown = false;
}

void ChartBase::createControls()
{
    // An existing panel is kept, so repeated calls do not connect to heightChanged twice.
    if (!controls)
    {
        controls.reset(new ChartControls());
        heightConnection =
            controls->heightChanged.connect([this](unsigned height) { setControlsHeight(height); });
    }
    addAndMakeVisible(*controls);
}

void ChartBase::removeControls()
{
    if (!controls)
        return;
    if (controls->getParentComponent() == this)
        removeChildComponent(controls.get());
    // Someone else may still hold the panel; disconnecting keeps its height reports from reaching
    // this chart. getTooltipWindow returns null from here on.
    heightConnection.disconnect();
    controls.reset();
}

void ChartBase::setYRange(const float& min, const float& max)
{
    // The comparison is exact, so repeating the current limits neither touches the coordinate
    // system nor rebuilds the grid.
    if (min == currentRange.minY && max == currentRange.maxY)
        return;
    yRangeSet = true;
    currentRange.minY = min;
    currentRange.maxY = max;
    if (coordinateSystem)
        coordinateSystem->setYRange(min, max);
    updateRanges();
}

void ChartBase::setXRange(const float& min, const float& max)
{
    if (min == currentRange.minX && max == currentRange.maxX)
        return;
    xRangeSet = true;
    currentRange.minX = min;
    currentRange.maxX = max;
    if (coordinateSystem)
        coordinateSystem->setXRange(min, max);
    updateRanges();
}

void ChartBase::setControlsHeight(unsigned height)
{
    controlsHeight = static_cast<int>(height);
    // The qualified call bypasses a subclass's resized and moves only the coordinate system.
    ChartBase::resized();
}

void ChartBase::controlsHeightChanged(int height)
{
    controlsHeight = height;
    layoutCoordinateSystem();
}

void ChartBase::initialise()
{
    // Safe to repeat: the coordinate system and its plot area connection are created once.
    if (!coordinateSystem)
    {
        coordinateSystem.reset(new CartesianCoordinateSystem());
        plotAreaConnection = coordinateSystem->plotAreaChanged.connect([this](juce::Rectangle<int> area)
                                                                       { onPlotAreaChanged(area); });
    }
    addAndMakeVisible(*coordinateSystem);
    createControls();
    for (auto& [seriesId, registered] : series)
        addAndMakeVisible(*registered);
    // Added without being made visible; it appears only while a band is dragged.
    addChildComponent(zoomRectangle);
}

chart::SSystemRange ChartBase::getZoomRange()
{
    // The band is in chart coordinates. With a plot left edge of 40 and a strip of 50, a 60 by 30
    // band at (100, 90) gives plot corners (60, 40) and (120, 70), which pixelToValue then
    // converts in place.
    const auto band = zoomRectangle->getBounds();
    auto p1 = juce::Point<float>(static_cast<float>(band.getX() - plotArea.getX()),
                                 static_cast<float>(band.getY() - controlsHeight));
    auto p2 = juce::Point<float>(static_cast<float>(band.getX() - plotArea.getX() + band.getWidth()),
                                 static_cast<float>(band.getY() - controlsHeight + band.getHeight()));
    coordinateSystem->pixelToValue(p1.x, p1.y);
    coordinateSystem->pixelToValue(p2.x, p2.y);
    // A band starting below zero is shifted, not cut, so its width survives: -2 to 8 becomes 0 to
    // 10.
    if (p1.x < 0.0f)
    {
        p2.x -= p1.x;
        p1.x = 0.0f;
    }
    // Pixel y grows downwards, so the lower corner p2 supplies the minimum y and p1 the maximum.
    return {p1.x, p2.y, p2.x, p1.y};
}

void ChartBase::onPlotAreaChanged(const juce::Rectangle<int>& area)
{
    plotArea = area;
    const juce::Rectangle<int> bounds(area.getX(), controlsHeight, area.getWidth(), area.getHeight());
    for (auto& [seriesId, registered] : series)
    {
        // Setting equal bounds would cause no resize, so the series is invalidated directly to
        // pick up the new mapping.
        if (registered->getBounds() == bounds)
            registered->invalidate();
        else
            registered->setBounds(bounds);
    }
}

chart::SSystemRange ChartBase::getDataBounds()
{
    // Starting with minima above maxima lets the first series with data replace all four: x ranges
    // 2 to 5 and 1 to 4 combine to 1 to 5.
    chart::SSystemRange bounds{chart::kNoValue, chart::kNoValue, -chart::kNoValue, -chart::kNoValue};
    for (auto& [seriesId, registered] : series)
    {
        auto* provider = registered->getDataProvider();
        if (!registered->hasData() || provider == nullptr)
            continue;
        bounds.minX = std::min(bounds.minX, provider->minX());
        bounds.minY = std::min(bounds.minY, provider->minY());
        bounds.maxX = std::max(bounds.maxX, provider->maxX());
        bounds.maxY = std::max(bounds.maxY, provider->maxY());
    }
    return bounds;
}

void ChartBase::refreshAllSeries()
{
    for (auto& [seriesId, registered] : series)
        registered->invalidate();
}

void ChartBase::updateRanges()
{
    // The grid waits until both axes have been set; a first setYRange alone does not build it.
    if (xRangeSet && yRangeSet && coordinateSystem)
        coordinateSystem->updateGrid();
}
