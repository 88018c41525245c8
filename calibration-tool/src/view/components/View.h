#pragma once

#include "view/components/SnapshotHolder.h"

#include <boost/signals2/signal.hpp>

/**
    A view that a ToggleView flips between: a SnapshotHolder with the operations to show it and to give
    way to another view's component, and two notifications. Message thread only.
*/
class View : public SnapshotHolder
{
public:
    /** Connects the own canvas's click (when the canvas exists already) to `activated`. */
    View();
    ~View() override;

    /** Becomes the visible view; the size is that of the view being left (or of this one). */
    virtual void showView(int width, int height, bool refresh) = 0;
    /** Gives way to other, the component of the view that becomes visible. */
    virtual void switchView(juce::Component* other, int width, int height, bool refresh) = 0;

    /** Connects canvas's click to `activated` and makes it this view's own canvas. */
    void attachCanvas(SnapshotCanvas* canvas);

    /** Asks for a switch to this view's partner; emitted when the view's thumbnail is clicked. */
    boost::signals2::signal<void(View*)> activated;
    /** The view changed its layout. */
    boost::signals2::signal<void(View*)> changed;

    juce::Image icon;

private:
    boost::signals2::scoped_connection canvasConnection;
};
