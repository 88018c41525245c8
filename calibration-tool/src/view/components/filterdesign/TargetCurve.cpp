/*
 * Keeps the editable target curve and its two limit knobs in step with the target record. Knob
 * requests arrive as pixel positions, are snapped to the reference spectrum, checked against the
 * neighbouring point and the drag limits, and then committed. A commit writes the points into the
 * record, stores it for the channel and tells the editor. The points are then rebuilt from the
 * record, so a knob move has to be committed before the rebuild or the new anchor is lost.
 */
#include "view/components/filterdesign/TargetCurve.h"

#include "view/charts/ChartBase.h"
#include "view/components/filterdesign/FilterEditor.h"

#include <cmath>

TargetCurve::TargetCurve(float width)
    : InteractiveSeries("Target", 9, width), lowHolder(std::make_unique<CoasterHolder>(0)),
      highHolder(std::make_unique<CoasterHolder>(1))
{
    lowConnection = lowHolder->moveRequested.connect([this](int x) { return lowLimitMoved(x); });
    highConnection = highHolder->moveRequested.connect([this](int x) { return highLimitMoved(x); });
    // While dragged a knob follows the pointer; released, it goes back to the limit it set.
    lowRelease = lowHolder->getKnob().released.connect([this](int) { layoutKnobs(); });
    highRelease = highHolder->getKnob().released.connect([this](int) { layoutKnobs(); });
    addAndMakeVisible(*lowHolder);
    addAndMakeVisible(*highHolder);
}

TargetCurve::~TargetCurve()
{
    // The slots capture this, so they are cut off before the holders leave the component tree; the
    // holders themselves are freed after this body.
    lowConnection.disconnect();
    highConnection.disconnect();
    lowRelease.disconnect();
    highRelease.disconnect();
    removeChildComponent(lowHolder.get());
    removeChildComponent(highHolder.get());
}

bool TargetCurve::hitTest(int x, int y)
{
    const juce::Point<int> p(x, y);
    if (!isHidden() && hasData() &&
        ((lowHolder->isVisible() && lowHolder->getBounds().contains(p)) ||
         (highHolder->isVisible() && highHolder->getBounds().contains(p))))
        return true;
    return InteractiveSeries::hitTest(x, y);
}

void TargetCurve::setHidden(bool shouldBeHidden)
{
    InteractiveSeries::setHidden(shouldBeHidden);
    lowHolder->setHidden(shouldBeHidden);
    highHolder->setHidden(shouldBeHidden);
}

void TargetCurve::curveChanged()
{
    // Once for the curve, once for the knobs it carries.
    ChartSeries::invalidate();
    ChartSeries::invalidate();
}

void TargetCurve::resized()
{
    InteractiveSeries::resized();
    layoutKnobs();
}

void TargetCurve::layoutKnobs()
{
    const bool withPoints = hasData() && numPoints() >= 2;
    // Holders are shown only over a curve: without points they would shade the chart for nothing.
    lowHolder->setVisible(withPoints);
    highHolder->setVisible(withPoints);
    if (!withPoints || chart == nullptr)
        return;
    const auto bottom = static_cast<int>(mapToPixel({lowAnchor.x, chart->currentRange.minY}).y);
    const auto first = getPoint(0).x, last = getPoint(numPoints() - 1).x;
    // The holder ends 5 pixels right of the low anchor: an anchor at 100 gives width 105. An
    // anchor at or left of the chart edge still leaves a strip of 5.
    const auto lowWidth = first > 0.0f ? static_cast<int>(first + 5.0f) : 5;
    lowHolder->setBounds(0, 0, lowWidth, bottom);
    // Clamped before the cast, because converting a float outside the range of int is undefined.
    // With the anchor at 700 in a 900 wide chart the holder starts at 695 and is 205 wide, ending
    // at the right edge.
    const auto lastX = static_cast<int>(juce::jlimit(-1.0e6f, 1.0e6f, last));
    highHolder->setBounds(lastX - 5, 0, getWidth() - lastX + 5, bottom);
}

void TargetCurve::commitParameters()
{
    if (!hasData() || params == nullptr)
        return;
    curveChanged();
    layoutKnobs();
    ChartSeries::invalidate();
    // Work on a copy of the current record, so that the project and the shown record end up with
    // the same values.
    auto record = *params;
    writePoints(record);
    storeTarget(channel, record);
    *params = record;
    if (auto* owner = editor())
        owner->targetCommitted();
}

void TargetCurve::rebuildFromRecord()
{
    auto reference = getReference();
    if (!reference)
        return;
    rebuildBreakpoints(*reference);
    layoutKnobs();
    geometryChanged();
}

void TargetCurve::rebuildFromParameters()
{
    auto reference = getReference();
    if (!reference || reference->getDataProvider() == nullptr || reference->getDataProvider()->size() == 0)
        return;
    rebuildFromRecord();
}

void TargetCurve::pointMoved(int index, juce::Point<float> position)
{
    if (auto* owner = editor())
        owner->moveLinkedBreakpoint(static_cast<unsigned>(index), position);
    rebuildFromRecord();
}

bool TargetCurve::lowLimitMoved(int x)
{
    juce::Point<float> snapped;
    // Undoes the 5 pixels added in layoutKnobs: a request for 105 looks for an anchor at 100.
    if (!hasData() || numPoints() < 2 || !snapToReference(static_cast<float>(x - 5), snapped))
        return false;
    const auto lowest = mapToPixel(lowestDrag).x;
    // Both bounds are exclusive. With only two points, point 1 is the high anchor, so the limits
    // cannot cross.
    if (!(snapped.x < getPoint(1).x - kNeighbourGap && snapped.x > lowest))
        return false;
    setPoint(0, snapped);
    parametersEdited();
    if (auto* owner = editor())
        owner->moveLinkedLowLimits(x);
    rebuildFromRecord();
    return true;
}

bool TargetCurve::highLimitMoved(int x)
{
    juce::Point<float> snapped;
    const auto count = numPoints();
    if (!hasData() || count < 2 || !snapToReference(static_cast<float>(x + 5), snapped))
        return false;
    const auto highest = mapToPixel(highestDrag).x;
    if (!(snapped.x > getPoint(count - 2).x + kNeighbourGap && snapped.x < highest))
        return false;
    // Nor beyond the reference data's last hundred samples: frequencies compared with frequencies,
    // and short data is looked at from its first sample.
    auto reference = getReference();
    auto* samples = reference ? reference->getDataProvider() : nullptr;
    if (samples == nullptr || samples->size() == 0)
        return false;
    // With 4097 samples the limit is sample 3997; with 100 or fewer it is sample 0.
    const auto limitIndex = std::max(0, static_cast<int>(samples->size()) - 100);
    if (!(samples->x(limitIndex) > mapToValue(snapped).x))
        return false;
    // The anchor is set first because the commit on the next line writes out the points as they
    // stand.
    setPoint(count - 1, snapped);
    parametersEdited();
    if (auto* owner = editor())
        owner->moveLinkedHighLimits(x);
    rebuildFromRecord();
    return true;
}
