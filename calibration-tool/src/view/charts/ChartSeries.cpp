/*
 * Turns the points of a data provider into a drawn curve that answers the mouse, and keeps its
 * visibility in step with its control. A new provider, a new size or invalidate() only marks the
 * curve dirty; paint() has updateIfNeeded() rebuild it before drawSeries() runs. Line series keep
 * the result as screenPoints, which are stroked on screen and also turned into the paths that
 * hitTest() probes. State changes pass through setState() to stateChanged(), which hides or shows
 * the series, switches bound followers and then notifies.
 */
#include "view/charts/ChartSeries.h"

#include "view/charts/ChartBase.h"
#include "view/charts/ChartControls.h"
#include "view/charts/ChartRenderContext.h"

#include <cmath>

namespace
{
// Each corner of the square lies 10 pixels from the pointer: 7.071068 x 1.414214 = 10.
constexpr float kHitHalfSide = 7.071068f;
// Just above 9, so a point at exactly 9 still compares as below the limit and is skipped.
constexpr float kNineHz = 9.0001f;

// Tests the four sides, not the area: for x = 100 the upright sides are at about 92.9 and 107.1. A
// path that stays wholly inside the square does not count as crossed.
bool crossesSquare(const juce::Path& path, float x, float y)
{
    if (path.isEmpty())
        return false;
    const juce::Point<float> a{x - kHitHalfSide, y - kHitHalfSide}, b{x + kHitHalfSide, y - kHitHalfSide},
        c{x + kHitHalfSide, y + kHitHalfSide}, d{x - kHitHalfSide, y + kHitHalfSide};
    return path.intersectsLine({a, b}) || path.intersectsLine({b, c}) || path.intersectsLine({c, d}) ||
           path.intersectsLine({d, a});
}
} // namespace

void ChartControlSource::setState(int newState, bool notify)
{
    if (suppressed)
    {
        // The requested state is replaced by off and not stored, so getState() keeps its last
        // value.
        stateChanged(chart::State_kOff, notify);
        return;
    }
    if (newState == state)
        return;
    // Stored before stateChanged() runs, because listeners such as ImpulseChart::storeConfig()
    // read it back through getState().
    state = newState;
    stateChanged(newState, notify);
}

ChartSeries::ChartSeries(const juce::String& seriesName, int seriesControlId)
{
    name = seriesName;
    controlId = seriesControlId;
    setName(seriesName);
    setInterceptsMouseClicks(false, true);
}

ChartSeries::~ChartSeries()
{
    for (auto& connection : chartConnections)
        connection.disconnect();
    deleteAllChildren();
}

juce::Point<float> ChartSeries::mapToPixel(juce::Point<float> value)
{
    const auto result = toPixelMapping(value);
    return result ? *result : value;
}

juce::Point<float> ChartSeries::mapToValue(juce::Point<float> pixel)
{
    const auto result = toValueMapping(pixel);
    return result ? *result : pixel;
}

void ChartSeries::mouseMove(const juce::MouseEvent& e)
{
    if (chart != nullptr && chart->tooltipShown && chart->tooltipSeriesId == id)
        chart->showTooltip(id, e.getPosition(), hitIndex);
}

void ChartSeries::mouseEnter(const juce::MouseEvent& e)
{
    if (chart != nullptr && !chart->tooltipShown)
        chart->showTooltip(id, e.getPosition(), hitIndex);
}

void ChartSeries::mouseExit(const juce::MouseEvent&)
{
    if (chart != nullptr)
        chart->hideTooltip(id);
}

void ChartSeries::mouseDown(const juce::MouseEvent& e)
{
    if (chart != nullptr)
        chart->mouseDown(e.getEventRelativeTo(chart));
}

void ChartSeries::mouseDrag(const juce::MouseEvent& e)
{
    if (chart != nullptr)
        chart->mouseDrag(e.getEventRelativeTo(chart));
}

void ChartSeries::mouseUp(const juce::MouseEvent& e)
{
    if (chart != nullptr)
        chart->mouseUp(e.getEventRelativeTo(chart));
}

void ChartSeries::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (chart != nullptr)
        chart->mouseDoubleClick(e.getEventRelativeTo(chart));
}

bool ChartSeries::hitTest(int x, int y)
{
    if (hitTestDisabled || isHidden() || !hasData())
        return false;
    const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
    if (crossesSquare(path, fx, fy))
    {
        // The main curve wins over the extra ones. A set mainHitIndex is used as it is; 0 counts
        // as not set and gives 0 for a lone curve or 1 beside extra curves.
        hitIndex = mainHitIndex != 0 ? mainHitIndex : (extraPaths.empty() ? 0 : 1);
        return true;
    }
    for (const auto& [key, extra] : extraPaths)
    {
        // Extra curves are tried in ascending key order and report key + 1, so key 1 gives index
        // 2.
        hitIndex = static_cast<int>(key) + 1;
        if (crossesSquare(extra, fx, fy))
            return true;
    }
    return false;
}

void ChartSeries::paint(juce::Graphics& g)
{
    // Runs before the hidden test: a hidden series that another one refers to still needs current
    // samples.
    updateIfNeeded();
    if (!isHidden())
        drawSeries(g);
}

void ChartSeries::resized()
{
    invalidate();
}

void ChartSeries::setDataProvider(ovrin::IDataProvider<float>* newProvider)
{
    if (newProvider == nullptr || newProvider->size() == 0)
    {
        dataPresent = false;
        if (provider != nullptr)
        {
            provider = nullptr;
            invalidate();
        }
        setState(chart::State_kOffDisabled, false);
        return;
    }
    auto* previous = provider;
    provider = newProvider;
    dataPresent = true;
    if (provider == previous)
        return;
    const auto size = static_cast<int>(provider->size());
    lastIndex = size - 1;
    firstIndex = 0;
    if (skipBelowNineHz && provider->x(0) < kNineHz)
    {
        // Used when no point reaches the limit. With x values 5, 8, 9 and 10 the loop finds index
        // 3 instead.
        firstIndex = lastIndex;
        for (int i = 0; i < size; ++i)
            if (provider->x(i) >= kNineHz)
            {
                firstIndex = i;
                break;
            }
    }
    // A state already chosen survives a change of provider. For a series without one, the initial
    // default of 3 is not 0 and so gives on, while setDefaultState(State_kOff) gives off.
    if (state == chart::State_kOffDisabled)
        setState(defaultState != 0 ? chart::State_kOn : chart::State_kOff, false);
    invalidate();
}

void ChartSeries::setExtraDataProvider(ovrin::IDataProvider<float>* extra, unsigned key)
{
    extraProviders[key] = extra;
}

void ChartSeries::setHidden(bool shouldBeHidden)
{
    Presentable::setHidden(shouldBeHidden);
    repaint();
}

void ChartSeries::stateChanged(const int& newState, bool notify)
{
    if ((newState == chart::State_kOff || newState == chart::State_kOffDisabled) && !isHidden())
        setHidden(true);
    else if (newState == chart::State_kOn && isHidden())
        setHidden(false);
    if (bindingMaster && chart != nullptr)
    {
        // Copy: a bound series' state change must not disturb this walk over the registry.
        const auto registered = chart->series;
        // Followers are those whose target equals this group. They are set without notification,
        // so listeners hear only of the master.
        for (const auto& [otherId, other] : registered)
            if (other && other.get() != this && other->bindable && other->bindingTarget == bindingGroup)
                other->setState(newState, false);
    }
    if (notify)
        stateNotification(id, static_cast<chart::State>(newState));
    if (chart != nullptr && chart->controls)
        chart->controls->repaint();
}

juce::String ChartSeries::formatX(const std::string& text)
{
    return "X: " + juce::String(text).substring(0, 10);
}

juce::String ChartSeries::formatY(const std::string& text)
{
    return "Y: " + juce::String(text).substring(0, 10);
}

void ChartSeries::invalidate()
{
    dirty = true;
    repaint();
}

void ChartSeries::updateIfNeeded()
{
    // The dirty flag survives this return, so the rebuild happens once the series is shown or
    // referred to.
    if (isHidden() && !isReferencedByOther())
        return;
    if (hasData() && dirty)
    {
        rebuildSamples();
        dirty = false;
    }
}

bool ChartSeries::isReferencedByOther() const
{
    if (chart == nullptr)
        return false;
    for (const auto& [otherId, other] : chart->series)
        if (other && otherId != id && other->referencedSeries() == static_cast<int>(id))
            return true;
    return false;
}

LineChartSeries::LineChartSeries(const juce::String& seriesName, const int& seriesControlId)
    : ChartSeries(seriesName, seriesControlId)
{
    setMode(Spline::monotoneCubicMode);
}

void LineChartSeries::updateSpline()
{
    if (splineEnabled)
        updateSplines();
}

void LineChartSeries::computeScreenPoints()
{
    // Cleared before the checks below, so a series that lost its data keeps no old curve.
    screenPoints.clear();
    extraScreenPoints.clear();
    for (const auto& entry : extraProviders)
        extraScreenPoints[entry.first];
    const auto width = getWidth();
    if (!hasData() || provider == nullptr || provider->size() == 0 || width <= 0)
        return;
    // The indices date from setDataProvider(), while the provider is read live and may have shrunk
    // since.
    if (lastIndex >= static_cast<int>(provider->size()) || firstIndex < 0 || firstIndex > lastIndex)
        return;
    const auto firstX = provider->x(firstIndex);
    const auto lastX = provider->x(lastIndex);
    screenPoints.reserve(static_cast<size_t>(width));
    float last = -1000.0f;
    for (int px = 0; px < width; ++px)
    {
        const auto x = mapToValue({static_cast<float>(px), 1.0f}).x;
        // Both ends are excluded, and a NaN x is dropped as well because the test is written as a
        // negation.
        if (!(firstX < x && x < lastX))
            continue;
        const auto y = splineEnabled ? evaluate(x) : provider->valueAt(x);
        const auto p = mapToPixel({x, y});
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            continue;
        for (auto& [key, points] : extraScreenPoints)
        {
            const auto found = extraSplines.find(key);
            if (found == extraSplines.end())
                continue;
            const auto pk = mapToPixel({x, found->second.evaluate(x)});
            // Compared with the main curve's previous point, which is why last moves on only after
            // this loop: afterwards the same column's x would no longer be greater.
            if (pk.x > last && std::isfinite(pk.y))
                points.push_back(pk);
        }
        if (p.x > last)
        {
            screenPoints.push_back(p);
            last = p.x;
        }
    }
}

namespace
{
juce::Path polyline(const std::vector<juce::Point<float>>& points)
{
    juce::Path result;
    for (size_t i = 0; i < points.size(); ++i)
    {
        if (i == 0)
            result.startNewSubPath(points[i]);
        else
            result.lineTo(points[i]);
    }
    return result;
}
} // namespace

void LineChartSeries::buildPaths()
{
    computeScreenPoints();
    path = polyline(screenPoints);
    extraPaths.clear();
    for (const auto& [key, points] : extraScreenPoints)
        extraPaths[key] = polyline(points);
}

void LineChartSeries::drawSeries(juce::Graphics& g)
{
    ChartRenderContext context(g);
    const auto add = [&context](const std::vector<juce::Point<float>>& points)
    {
        for (size_t i = 0; i < points.size(); ++i)
        {
            if (i == 0)
                context.moveTo(points[i].x, points[i].y);
            else
                context.lineTo(points[i].x, points[i].y);
        }
    };
    // All curves go into one stroke, so a translucent colour is not laid twice where they cross.
    // The context draws its image into g when it is destroyed at the end of this function.
    add(screenPoints);
    for (const auto& entry : extraScreenPoints)
        add(entry.second);
    context.stroke(lineWidth, lineColour);
}
