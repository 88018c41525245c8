#pragma once

#include "view/components/filterdesign/BreakpointSeries.h"

/**
    A breakpoint series the user edits with the mouse: an inner breakpoint is dragged (never closer
    than 12 pixels to a neighbour and only inside the visible level range), a double click on the
    curve inserts a breakpoint and one on an inner breakpoint removes it. The anchors are never
    selected. Message thread only.
*/
class InteractiveSeries : public BreakpointSeries
{
public:
    InteractiveSeries(const juce::String& seriesName, int seriesControlId, float width);

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    /** The markers count as the curve. */
    bool hitTest(int x, int y) override;

    void parametersEdited() override {}
    /** The edit is done: what the subclass stores. */
    virtual void commitParameters() {}
    /** A drag ended with the point at index moved to position. */
    virtual void pointMoved(int index, juce::Point<float> position);

    /** Closest distance a dragged breakpoint keeps to its neighbours, in pixels. */
    static constexpr float kNeighbourGap = 12.0f;

    /** The area a move of the point at index can change: the curve from two points before it to
        two points after it, with the markers. */
    juce::Rectangle<int> dragArea(int index) const;

    bool moved = false;
    juce::Point<float> lastDragPosition;

private:
    void updateTooltip(const juce::MouseEvent& e);
};
