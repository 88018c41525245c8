/*
 * Draws an editable target curve over a chart and writes its edits back to the channel's target
 * record. The record's points are in Hz and dB; rebuildBreakpoints converts them to pixels and
 * adds an anchor at each end, placed on the reference curve at the low and high limit. From then
 * on the points, the spline and the path are all in pixels, until writePoints maps them back for
 * storeBreakpoints. When the reference curve is rebuilt, its signal makes this series rebuild too,
 * with referenceUpdating set so that neither asks the other to update again. The base class's
 * provider points into the container owned by points, so the two must change together.
 */
#include "view/components/filterdesign/BreakpointSeries.h"

#include "model/OvrinFileManager.h"
#include "model/proxy/DataProxy.h"
#include "model/records/TargetCompare.h"
#include "view/charts/CartesianChart.h"
#include "view/components/filterdesign/FilterEditor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
/** The text cut to ten characters and to one character after its decimal point. */
juce::String oneDecimal(const std::string& text)
{
    // The digits are cut, not rounded: "1234.5678" gives "1234.5" and "99.96" gives "99.9". Text
    // without a point keeps up to ten characters.
    auto cut = juce::String(text).substring(0, 10);
    const auto dot = cut.indexOfChar('.');
    if (dot >= 0)
        cut = cut.substring(0, dot + 2);
    return cut;
}

/** Index of the sample whose x is nearest to x (the first of equals); the samples' x rise. */
int nearestSample(const ovrin::IDataProvider<float>& samples, float x)
{
    const auto size = static_cast<int>(samples.size());
    // The bisection ends at the first sample whose x is not below the wanted x, or at size if
    // there is none. The samples must not be empty, or the result is -1.
    int lo = 0, hi = size;
    while (lo < hi)
    {
        const auto mid = lo + (hi - lo) / 2;
        if (samples.x(mid) < x)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo >= size)
        return size - 1;
    // The sample before may be closer; on a tie it wins. With samples at 10, 20 and 40 and x = 30,
    // the search stops at 40, both distances are 10, and the index of 20 is returned.
    if (lo > 0 && std::fabs(samples.x(lo - 1) - x) <= std::fabs(samples.x(lo) - x))
        return lo - 1;
    return lo;
}

/** Linear interpolation of the samples at x, held at the first and last sample outside them. */
float sampleLevel(const ovrin::IDataProvider<float>& samples, float x)
{
    // Needs at least one sample and an x that is a number; referenceLevel checks both before
    // calling.
    const auto size = static_cast<int>(samples.size());
    if (x <= samples.x(0))
        return samples.y(0);
    if (x >= samples.x(size - 1))
        return samples.y(size - 1);
    // Keeps samples.x(lo) <= x < samples.x(hi) until the two are neighbours. The early returns
    // above guarantee two samples here.
    int lo = 0, hi = size - 1;
    while (hi - lo > 1)
    {
        const auto mid = lo + (hi - lo) / 2;
        (samples.x(mid) <= x ? lo : hi) = mid;
    }
    const auto x0 = samples.x(lo), x1 = samples.x(hi);
    // Halfway between (100 Hz, 0 dB) and (200 Hz, 6 dB), t is 0.5 and the level 3 dB. The test on
    // x1 avoids a division by zero for samples with equal x.
    const auto t = x1 > x0 ? (x - x0) / (x1 - x0) : 0.0f;
    return samples.y(lo) + t * (samples.y(hi) - samples.y(lo));
}

/** Whether two limits are the same number up to the rounding of a screen round trip. */
bool sameLimit(float a, float b)
{
    // Relative above 1 and absolute below it: at 20000 Hz limits up to 2 Hz apart count as the
    // same, at 20 Hz up to 0.002 Hz.
    return std::fabs(a - b) <= 1.0e-4f * std::max(1.0f, std::fabs(b));
}
} // namespace

BreakpointSeries::BreakpointSeries(const juce::String& seriesName, int seriesControlId, float width)
    : LineChartSeries(seriesName, seriesControlId)
{
    lineWidth = width;
}

BreakpointSeries::~BreakpointSeries()
{
    // The connected slot captures this, so it must be gone before the object is. provider is
    // cleared because it points into points, which is destroyed before the base class.
    referenceConnection.disconnect();
    provider = nullptr;
}

juce::String BreakpointSeries::formatX(const std::string& text)
{
    return "X: " + oneDecimal(text) + " Hz";
}

juce::String BreakpointSeries::formatY(const std::string& text)
{
    return "Y: " + oneDecimal(text) + " dB";
}

void BreakpointSeries::setDataProvider(ovrin::IDataProvider<float>* newProvider)
{
    // Points enter only through installPoints, so a provider from outside is ignored; null is the
    // request to clear the series.
    if (newProvider != nullptr)
        return;
    // The base lets go of the pointer before the container behind it is freed.
    ChartSeries::setDataProvider(nullptr);
    points.reset();
}

boost::shared_ptr<ChartSeries> BreakpointSeries::getReference() const
{
    // Empty without a chart or with a negative id; callers must check the result.
    if (chart == nullptr || referenceId < 0)
        return {};
    return chart->getSeries(static_cast<unsigned>(referenceId));
}

FilterEditor* BreakpointSeries::editor() const
{
    // Null when the series sits on a chart that is not a filter editor; linked edits are then not
    // passed on.
    return dynamic_cast<FilterEditor*>(chart);
}

bool BreakpointSeries::chartZooming() const
{
    const auto* cartesian = dynamic_cast<const CartesianChart*>(chart);
    return cartesian != nullptr &&
           (cartesian->action == chart::Action_kZoomIn || cartesian->action == chart::Action_kZoomBack);
}

int BreakpointSeries::numPoints() const
{
    return points ? static_cast<int>(points->pointList().size()) : 0;
}

juce::Point<float> BreakpointSeries::getPoint(int index) const
{
    // An index out of range gives (0, 0), which is also a possible pixel position, so check the
    // index where the difference matters.
    if (!juce::isPositiveAndBelow(index, numPoints()))
        return {};
    const auto& p = points->pointList()[static_cast<size_t>(index)];
    return {p.freq, p.gain};
}

void BreakpointSeries::setPoint(int index, juce::Point<float> position)
{
    if (!juce::isPositiveAndBelow(index, numPoints()))
        return;
    // The order of the points is not checked: one moved past its neighbour is kept, and drawSeries
    // hides the curve until the x values rise again.
    points->pointList()[static_cast<size_t>(index)] = {position.x, position.y};
    points->refreshSummary();
}

int BreakpointSeries::pointAt(juce::Point<float> position) const
{
    if (!hasData())
        return -1;
    // The hit area is a square reaching two marker radii each way. Where areas overlap, the lower
    // index wins; the anchors can be hit as well.
    const auto reach = static_cast<float>(2 * markerRadius);
    for (int i = 0; i < numPoints(); ++i)
    {
        const auto p = getPoint(i);
        if (std::fabs(p.x - position.x) < reach && std::fabs(p.y - position.y) < reach)
            return i;
    }
    return -1;
}

bool BreakpointSeries::referenceLevel(ChartSeries& reference, float frequency, float& level)
{
    auto* samples = reference.getDataProvider();
    if (samples == nullptr || samples->size() == 0 || !std::isfinite(frequency))
        return false;
    // The spline is used only between its first and last knot, where it is defined by data.
    // Outside them, or without a ready spline, the level comes from straight lines between the
    // samples.
    const auto& knots = reference.sampleIndices;
    auto* spline = dynamic_cast<Spline*>(&reference);
    const auto size = static_cast<int>(samples->size());
    if (spline != nullptr && spline->isReady() && !knots.empty() && knots.front() >= 0 &&
        knots.back() < size && samples->x(knots.front()) <= frequency &&
        frequency <= samples->x(knots.back()))
        level = spline->evaluate(frequency);
    else
        level = sampleLevel(*samples, frequency);
    // level may have been written even when this returns false; use it only on true.
    return std::isfinite(level);
}

bool BreakpointSeries::snapToReference(float x, juce::Point<float>& snapped) const
{
    auto reference = getReference();
    auto* samples = reference ? reference->getDataProvider() : nullptr;
    if (samples == nullptr || samples->size() == 0)
        return false;
    // Only the x of the result is used, so the y passed in does not matter.
    const auto frequency = reference->mapToValue({x, 1.0f}).x;
    const auto index = nearestSample(*samples, frequency);
    snapped = reference->mapToPixel({samples->x(index), samples->y(index)});
    return std::isfinite(snapped.x) && std::isfinite(snapped.y);
}

void BreakpointSeries::parametersChanged()
{
    followReference(true);
}

void BreakpointSeries::followReference(bool redrawReference)
{
    // Disconnecting first keeps repeated calls from stacking slots, and leaves the series
    // unconnected if there is no reference.
    referenceConnection.disconnect();
    auto reference = getReference();
    if (!reference)
        return;
    referenceConnection = reference->curveRebuilt.connect(
        [this]
        {
            // The reference's spline is current here: the rebuild must not ask it to update again.
            const juce::ScopedValueSetter<bool> updating(referenceUpdating, true);
            rebuildFromParameters();
        });
    // The record may be new while the reference's curve is not: its next drawing rebuilds anyway.
    if (redrawReference)
        reference->invalidate();
}

void BreakpointSeries::geometryChanged()
{
    // Inside the reference's drawing this series is drawn next, in front of it, in the same frame:
    // asking for another frame would draw the whole chart twice.
    if (referenceUpdating)
        dirty = true;
    else
        ChartSeries::invalidate();
}

void BreakpointSeries::installPoints(std::unique_ptr<ovrin::TargetDataContainer> container)
{
    // Cleared before the move, which frees the old container that provider may still point into.
    provider = nullptr;
    points = std::move(container);
    provider = points.get();
    firstIndex = 0;
    lastIndex = static_cast<int>(points->size()) - 1;
    dataPresent = true;
    // The first data shows the series in its default state; a state the user chose stays.
    if (state == chart::State_kOffDisabled)
        setState(defaultState != 0 ? chart::State_kOn : chart::State_kOff, false);
    geometryChanged();
}

bool BreakpointSeries::rebuildBreakpoints(ChartSeries& reference)
{
    // Updating the reference below can signal curveRebuilt, whose slot may lead back here; the
    // nested call is turned away.
    if (rebuilding)
        return false;
    const juce::ScopedValueSetter<bool> guard(rebuilding, true);

    // The old points go before any check, so a failed rebuild leaves the series without data
    // rather than with points from an earlier view.
    provider = nullptr;
    points.reset();
    dataPresent = false;
    if (params == nullptr || chart == nullptr)
        return false;

    // Works on a copy; the record keeps its values in Hz and dB.
    auto container = std::make_unique<ovrin::TargetDataContainer>(params->tgtBreakPoints);
    const auto range = chart->currentRange;
    if (!referenceUpdating)
        reference.updateIfNeeded();

    float lowLevel = 0.0f, highLevel = 0.0f;
    if (!referenceLevel(reference, params->lowLimitHz, lowLevel) ||
        !referenceLevel(reference, params->highLimitHz, highLevel))
        return false;
    // An anchor beyond the visible range keeps its level: outside the view the reference curve is
    // only known coarsely. A limit that changed since the last rebuild is always taken.
    if (lowAnchor.x == 0.0f || lowAnchor.x > range.minX || !sameLimit(params->lowLimitHz, lowLimitSeen))
        lowAnchor = {params->lowLimitHz, lowLevel};
    // With a high limit of 20000 Hz and a view ending at 10000 Hz, the anchor is beyond the view
    // and keeps its level; when the view ends at 24000 Hz it is taken anew. An x of 0 marks an
    // anchor not yet set.
    if (highAnchor.x == 0.0f || highAnchor.x < range.maxX || !sameLimit(params->highLimitHz, highLimitSeen))
        highAnchor = {params->highLimitHz, highLevel};
    lowLimitSeen = params->lowLimitHz;
    highLimitSeen = params->highLimitHz;

    auto& list = container->pointList();
    // From here on freq and gain hold pixel x and y, despite their names.
    for (auto& p : list)
    {
        const auto screen = mapToPixel({p.freq, p.gain});
        p = {screen.x, screen.y};
    }
    const auto low = mapToPixel(lowAnchor), high = mapToPixel(highAnchor);
    container->visibleRange = range;
    // The first and last entries are the anchors from now on; drawing, inserting and writePoints
    // rely on it.
    list.insert(list.begin(), {low.x, low.y});
    list.push_back({high.x, high.y});
    container->refreshSummary();
    installPoints(std::move(container));

    // The chart values at the pixel columns ten short of the right edge and at the left edge.
    highestDrag = mapToValue({static_cast<float>(getWidth() - 10), 0.0f});
    lowestDrag = mapToValue({0.0f, 0.0f});
    return true;
}

void BreakpointSeries::loadSpline()
{
    // Without points the empty list replaces the old knots. The knots are pixels, so evaluate
    // takes a pixel x for this series.
    std::vector<std::pair<double, double>> knots;
    if (points)
    {
        knots.reserve(points->pointList().size());
        for (const auto& p : points->pointList())
            knots.emplace_back(p.freq, p.gain);
    }
    setPoints(knots);
}

void BreakpointSeries::sampleCurve()
{
    screenPoints.clear();
    extraScreenPoints.clear();
    if (numPoints() < 2)
        return;
    const auto first = getPoint(0).x, last = getPoint(numPoints() - 1).x;
    // Far outside the view a pixel position means nothing; the bound keeps the integers sane.
    constexpr float bound = 1.0e9f;
    // Written as a negated comparison so that NaN is refused too.
    if (!(std::fabs(first) < bound && std::fabs(last) < bound))
        return;
    const auto x0 = static_cast<int64_t>(first), x1 = static_cast<int64_t>(last);
    const auto span = x1 - x0;
    // One sample per pixel up to a span of 2999; wider spans are thinned, so 9000 pixels give step
    // 3 and 3000 samples. A negative span gets step 1 and the loop does not run.
    const auto step = std::llabs(span) <= 2999 ? int64_t{1} : std::max<int64_t>(1, span / 3000);
    screenPoints.reserve(static_cast<size_t>(std::max<int64_t>(0, span / step) + 1));
    for (auto x = x0; x < x1; x += step)
    {
        const auto fx = static_cast<float>(x);
        screenPoints.emplace_back(fx, evaluate(fx));
    }
}

void BreakpointSeries::rebuildSamples()
{
    loadSpline();
    sampleCurve();
    path.clear();
    for (size_t i = 0; i < screenPoints.size(); ++i)
    {
        if (i == 0)
            path.startNewSubPath(screenPoints[i]);
        else
            path.lineTo(screenPoints[i]);
    }
    extraPaths.clear();
    // Signalled last, so that listeners find the spline and the path complete.
    curveRebuilt();
}

bool BreakpointSeries::hasNonRisingPoints() const
{
    // The negated comparison also catches equal x values and NaN.
    for (int i = 1; i < numPoints(); ++i)
        if (!(getPoint(i).x > getPoint(i - 1).x))
            return true;
    return false;
}

void BreakpointSeries::drawSeries(juce::Graphics& g)
{
    if (!hasData())
        return;
    // Points out of order give no usable curve, so nothing is drawn, except during a zoom. The
    // markers come after the line to lie on top of it.
    if (chartZooming() || !hasNonRisingPoints())
    {
        LineChartSeries::drawSeries(g);
        drawBreakpoints(g);
    }
}

void BreakpointSeries::drawAnchor(juce::Graphics& g, juce::Point<float> p) const
{
    g.setColour(anchorColour);
    // Five by ten pixels around the point: (100, 50) covers columns 98 to 102 and rows 45 to 54.
    g.fillRect(static_cast<int>(p.x - 2.0f), static_cast<int>(p.y - 5.0f), 5, 10);
}

void BreakpointSeries::drawBreakpoints(juce::Graphics& g)
{
    const auto r = static_cast<float>(markerRadius);
    const auto count = numPoints();
    for (int i = 0; i < count; ++i)
    {
        const auto p = getPoint(i);
        if (i == 0 || i == count - 1)
        {
            drawAnchor(g, p);
            continue;
        }
        g.setColour(markerOutline);
        g.drawEllipse(p.x - r, p.y - r, 2.0f * r, 2.0f * r, 1.0f);
        g.setColour(markerFill);
        // The fill is inset by one pixel so that the outline stays visible.
        g.fillEllipse(p.x - r + 1.0f, p.y - r + 1.0f, 2.0f * r - 2.0f, 2.0f * r - 2.0f);
    }
}

bool BreakpointSeries::insertBreakpointAt(int index, juce::Point<float> position)
{
    // Index 0 and the end are refused, so a new point cannot take an anchor's place.
    if (!hasData() || index < 1 || index >= numPoints())
        return false;
    // A point that would not lie strictly between its neighbours would stop the curve from being
    // drawn at all.
    if (!(getPoint(index - 1).x < position.x && position.x < getPoint(index).x))
        return false;
    auto& list = points->pointList();
    list.insert(list.begin() + index, {position.x, position.y});
    points->refreshSummary();
    return true;
}

int BreakpointSeries::insertBreakpoint(juce::Point<float> position, bool notify, int fallbackIndex)
{
    if (!hasData())
        return -1;
    struct Segment
    {
        juce::Point<float> mid;
    };
    std::vector<Segment> segments;
    // The click is tested against the middles of the flattened path's short segments, in drawing
    // order.
    for (juce::PathFlatteningIterator it(path, {}, 0.6f); it.next();)
        segments.push_back({{(it.x1 + it.x2) * 0.5f, (it.y1 + it.y2) * 0.5f}});

    const auto mouse = position.roundToInt();
    int index = -1;
    for (size_t s = 0; s < segments.size() && index < 0; ++s)
    {
        const juce::Point<int> mid(static_cast<int>(segments[s].mid.x), static_cast<int>(segments[s].mid.y));
        if (static_cast<int>(mid.getDistanceFrom(mouse)) >= pathHitRadius)
            continue;
        // Along the path from the segment after the one under the mouse: the first point met is the
        // one the new point goes before (the final segment is looked at once more at the end).
        for (size_t t = s + 1; t <= segments.size() && index < 0; ++t)
        {
            const auto& ahead = segments[std::min(t, segments.size() - 1)].mid;
            for (int i = 1; i < numPoints(); ++i)
                if (getPoint(i).getDistanceFrom(ahead) < static_cast<float>(pathHitRadius))
                {
                    index = i;
                    break;
                }
        }
        break;
    }
    // No segment near the mouse, or no point ahead of it: the caller's index is tried, and a
    // negative one means no insertion.
    if (index < 0)
        index = fallbackIndex;
    if (index >= 0 && insertBreakpointAt(index, position))
    {
        curveChanged();
        // Passing notify as false keeps the edit to this series.
        if (notify)
            if (auto* owner = editor())
                owner->insertLinkedBreakpoint(position, index);
    }
    else
    {
        index = -1;
    }
    parametersEdited();
    return index;
}

void BreakpointSeries::removeSelectedBreakpoint(bool notify)
{
    // Two anchors and two inner points are the least from which one may go, so an inner point
    // always remains. Anchors cannot be removed.
    if (hasData() && numPoints() >= 4 && isInnerPoint(selectedIndex))
    {
        auto& list = points->pointList();
        list.erase(list.begin() + selectedIndex);
        points->refreshSummary();
        curveChanged();
        if (notify)
            if (auto* owner = editor())
                owner->removeLinkedBreakpoint(selectedIndex);
    }
    parametersEdited();
}

void BreakpointSeries::writePoints(ovrintoolbox::targetParamS& record)
{
    const auto count = numPoints();
    if (count < 2)
        return;
    // tgtBreakPoints2 takes all points, tgtBreakPoints only the inner ones: with anchors at 20 and
    // 20000 Hz and inner points at 100 and 1000 Hz they hold four and two. The next rebuild adds
    // the anchors again, so storing them in tgtBreakPoints would double the ends.
    record.tgtBreakPoints.clear();
    record.tgtBreakPoints2.clear();
    for (int i = 0; i < count; ++i)
    {
        const auto value = mapToValue(getPoint(i));
        record.tgtBreakPoints2.push_back({value.x, value.y});
        if (i > 0 && i < count - 1)
            record.tgtBreakPoints.push_back({value.x, value.y});
    }
    record.lowLimitHz = record.tgtBreakPoints2.front().freq;
    record.highLimitHz = record.tgtBreakPoints2.back().freq;
}

void BreakpointSeries::storeTarget(unsigned targetChannel, ovrintoolbox::targetParamS& record)
{
    const auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
    ovrintoolbox::targetParamS stored;
    // Compared before the new record is applied, while the old one can still be read. A channel
    // without a stored target counts as changed.
    const bool changed =
        !document->getChannelTarget(targetChannel, stored) || !ovrin::isSameTarget(stored, record);
    ovrin::DataProxy::getInstance()->applyChannelTarget(targetChannel, record);
    if (changed)
    {
        // Whatever the stored record held in memory: a changed target makes the designed filters
        // out of date.
        auto& filters = document->getChannelFilters(targetChannel);
        const juce::ScopedLock lock(document->mutex);
        filters.valid = false;
    }
}

void BreakpointSeries::storeBreakpoints()
{
    if (!hasData() || params == nullptr)
        return;
    curveChanged();
    ChartSeries::invalidate();
    // The copy carries over the fields that writePoints does not set.
    auto record = *params;
    writePoints(record);
    storeTarget(channel, record);
}
