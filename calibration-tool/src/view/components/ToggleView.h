#pragma once

#include "view/components/View.h"

#include <vector>

/**
    Mixin for a component that holds two views and shows one of them, the other one as a thumbnail.
    Does not own the views. Message thread only.
*/
class ToggleView
{
public:
    ToggleView();
    virtual ~ToggleView();

    /** Shows the other view (the first after the second); nothing with fewer than two views. */
    virtual void toggle();

    /** Adds a view's component to the holding component (the first view's is placed by the owner). */
    virtual void addViewComponent(juce::Component* component) = 0;

    /** Appends view and connects its notifications; from the second view on, shows view 0. */
    void addView(View* view, bool animate);

    /** Makes the view at index the visible one and returns index. */
    int switchTo(int index, bool animate);

    int getCurrentIndex() const { return currentIndex; }
    int getNumViews() const { return (int)views.size(); }
    View* getView(int index) const;

protected:
    void onToggleRequested(View* view);
    void onViewNotification(View* view);

    std::vector<View*> views;
    int currentIndex = 0;

private:
    std::vector<boost::signals2::scoped_connection> connections;

    JUCE_DECLARE_NON_COPYABLE(ToggleView)
};
