/*
 * Turns mouse gestures on the curve into breakpoint edits. A press picks the point under the
 * pointer and decides whether a drag may start, drag steps move that point in pixel coordinates,
 * and the release reports the result through parametersEdited and then pointMoved. The handlers
 * share selectedIndex, dragging and moved, so a drag or release depends on the state its press
 * left behind.
 */
#include "view/components/filterdesign/InteractiveSeries.h"

#include "view/charts/ChartBase.h"

#include <algorithm>

InteractiveSeries::InteractiveSeries(const juce::String& seriesName, int seriesControlId, float width)
    : BreakpointSeries(seriesName, seriesControlId, width)
{
    setInterceptsMouseClicks(true, true);
}

bool InteractiveSeries::hitTest(int x, int y)
{
    if (!isHidden() && pointAt({static_cast<float>(x), static_cast<float>(y)}) >= 0)
        return !hitTestDisabled;
    return BreakpointSeries::hitTest(x, y);
}

void InteractiveSeries::updateTooltip(const juce::MouseEvent& e)
{
    if (chart != nullptr && chart->tooltipShown && chart->tooltipSeriesId == id)
        chart->showTooltip(id, e.getPosition(), hitIndex);
}

void InteractiveSeries::mouseMove(const juce::MouseEvent& e)
{
    setMouseCursor(isInnerPoint(pointAt(e.position)) ? juce::MouseCursor::DraggingHandCursor
                                                     : juce::MouseCursor::CopyingCursor);
    updateTooltip(e);
}

void InteractiveSeries::mouseDown(const juce::MouseEvent& e)
{
    selectedIndex = pointAt(e.position);
    // A miss or an anchor leaves dragging false, which turns the following drag and release into
    // no-ops. An inner point also guarantees the neighbours that mouseDrag reads on both sides.
    dragging = isInnerPoint(selectedIndex);
    moved = false;
}

void InteractiveSeries::mouseDrag(const juce::MouseEvent& e)
{
    if (!dragging || !isInnerPoint(selectedIndex) || chart == nullptr)
        return;
    const auto value = mapToValue(e.position);
    const auto& range = chart->currentRange;
    // A step outside the visible levels is dropped, not clamped, so the point stays at its last
    // accepted position.
    if (range.minY < value.y && value.y < range.maxY)
    {
        // The gap is applied in pixels before mapping to values, so it looks the same at any zoom:
        // neighbours at x 100 and 200 leave the open span from 112 to 188.
        const auto left = mapToValue({getPoint(selectedIndex - 1).x + kNeighbourGap, 0.0f}).x;
        const auto right = mapToValue({getPoint(selectedIndex + 1).x - kNeighbourGap, 0.0f}).x;
        if (left < value.x && value.x < right && e.position != getPoint(selectedIndex))
        {
            // Only the part of the curve that the point shapes is drawn again.
            const auto before = dragArea(selectedIndex);
            setPoint(selectedIndex, e.position);
            dirty = true;
            repaint(before.getUnion(dragArea(selectedIndex)));
            moved = true;
            lastDragPosition = e.position;
        }
    }
    updateTooltip(e);
}

void InteractiveSeries::mouseUp(const juce::MouseEvent&)
{
    if (!dragging)
        return;
    // A press without an accepted move reports nothing. The position passed on is the last
    // accepted one, which can differ from where the button was released.
    if (moved)
    {
        parametersEdited();
        moved = false;
        pointMoved(selectedIndex, lastDragPosition);
    }
    dragging = false;
}

void InteractiveSeries::mouseDoubleClick(const juce::MouseEvent& e)
{
    const auto hit = pointAt(e.mouseDownPosition);
    if (isInnerPoint(hit))
    {
        selectedIndex = hit;
        removeSelectedBreakpoint(true);
    }
    else if (hasData())
    {
        insertBreakpoint(e.mouseDownPosition, true, -1);
    }
}

void InteractiveSeries::pointMoved(int, juce::Point<float>) {}

juce::Rectangle<int> InteractiveSeries::dragArea(int index) const
{
    // A point shapes the monotone spline from two points before it to two points after it, and
    // between two points the spline stays within their levels.
    const auto first = std::max(0, index - 2), last = std::min(numPoints() - 1, index + 2);
    // Without points last is -1, so the result is empty.
    if (first > last)
        return {};
    auto area = juce::Rectangle<float>(getPoint(first), getPoint(first));
    for (int i = first + 1; i <= last; ++i)
        area = area.getUnion(juce::Rectangle<float>(getPoint(i), getPoint(i)));
    const auto margin = static_cast<float>(markerRadius) + lineWidth + 2.0f;
    return area.expanded(margin).getSmallestIntegerContainer();
}
