#pragma once

#include "view/components/SnapshotCanvas.h"

/**
    Base of a view that is represented by a thumbnail in its partner view. It references its own
    thumbnail canvas and the partner's canvas (handed over by a ToggleView) and deletes whichever of
    them still exists when it is destroyed. Message thread only.
*/
class SnapshotHolder
{
public:
    SnapshotHolder();
    virtual ~SnapshotHolder();

    /** The area of the view the snapshot is taken from, in the view component's coordinates. */
    virtual juce::Rectangle<int> getViewArea() = 0;
    /** Places the partner canvas inside the view. */
    virtual void layoutSnapshot() = 0;
    /** The component that shows this view. */
    virtual juce::Component* getComponent() = 0;

    /** Same as getComponent. */
    juce::Component* getViewComponent() { return getComponent(); }

    /** Puts the snapshot, rescaled to the canvas size, into this holder's own canvas and returns the
        canvas (null when there is none). */
    SnapshotCanvas* updateCanvas();

    void setOwnCanvas(SnapshotCanvas* canvas) { ownCanvas = canvas; }
    SnapshotCanvas* getOwnCanvas() const { return ownCanvas.get(); }
    void setPartnerCanvas(SnapshotCanvas* canvas) { partnerCanvas = canvas; }
    SnapshotCanvas* getPartnerCanvas() const { return partnerCanvas.get(); }

    void setSnapshot(const juce::Image& image) { snapshot = image; }
    const juce::Image& getSnapshot() const { return snapshot; }

protected:
    juce::WeakReference<SnapshotCanvas> ownCanvas;
    juce::WeakReference<SnapshotCanvas> partnerCanvas;
    juce::Image snapshot;

private:
    JUCE_DECLARE_NON_COPYABLE(SnapshotHolder)
};
