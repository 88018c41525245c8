#pragma once

#include "view/components/filterdesign/BreakpointSeries.h"

/**
    The target curve of a channel linked to a filter editor's channel: drawn without markers (but with
    its anchors), it shares the group's target record and follows the edits made on the editor's own
    target curve, storing the result for its own channel. Its anchors sit on its own channel's
    averaged spectrum. Message thread only.
*/
class PassiveTargetCurve : public BreakpointSeries
{
public:
    /** Named "Target", line colour 0xFF00FFF5. */
    explicit PassiveTargetCurve(float width = 2.5f, int seriesControlId = 4);

    void drawSeries(juce::Graphics& g) override;
    void drawBreakpoints(juce::Graphics&) override {}
    void parametersEdited() override {}
    /** Follows the (new) shared record; the next rebuild checks once whether the channel holds it. */
    void parametersChanged() override;
    /** Rebuilds the points from the shared record. The first rebuild after parametersChanged stores
        the group's target for the channel when the channel does not hold it yet (it joined the
        group); a rebuild never stores because of a view change. */
    void rebuildFromParameters() override;

private:
    bool syncPending = false;
};
