#pragma once

#include "view/components/filterdesign/CoasterHolder.h"
#include "view/components/filterdesign/InteractiveSeries.h"

#include <memory>

/**
    The editable target curve of a filter editor's own channel, with its two frequency-limit knobs.
    Every completed edit (a drag, an insertion, a removal, a knob move) is committed: written into the
    target record and stored in the project for the series' channel, and handed by the chart to the
    target curves of the linked channels. A rebuild caused by a new spectrum or a change of view
    (zoom, resize) stores nothing. Message thread only.
*/
class TargetCurve : public InteractiveSeries, public CoasterPairHolder
{
public:
    /** Named "Target", with its line width; the knob holders are made and bound here. */
    explicit TargetCurve(float width);
    ~TargetCurve() override;

    /** A point inside a knob holder is a hit; elsewhere the curve decides. */
    bool hitTest(int x, int y) override;
    void setHidden(bool shouldBeHidden) override;
    void curveChanged() override;
    void resized() override;

    void parametersEdited() override { commitParameters(); }
    /** Writes the points into the record and stores it for the channel; tells the chart. */
    void commitParameters() override;
    void pointMoved(int index, juce::Point<float> position) override;
    /** Rebuilds the points from the record and the reference and lays out the knobs; stores nothing. */
    void rebuildFromParameters() override;

    /** The low knob asks for the anchor at screen x - 5 snapped to the reference spectrum. */
    bool lowLimitMoved(int x) override;
    /** The high knob asks for the anchor at screen x + 5 snapped to the reference spectrum. */
    bool highLimitMoved(int x) override;

    /** Places the knob holders at the anchors. */
    void layoutKnobs();

    CoasterHolder& lowKnob() { return *lowHolder; }
    CoasterHolder& highKnob() { return *highHolder; }

private:
    /** Rebuild, repaint and knob layout after an edit that changed the record. */
    void rebuildFromRecord();

    std::unique_ptr<CoasterHolder> lowHolder, highHolder;
    boost::signals2::scoped_connection lowConnection, highConnection, lowRelease, highRelease;
};
