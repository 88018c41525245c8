#pragma once

#include <juce_core/juce_core.h>

#include <map>

/**
    Base of everything on the measurement page that follows the view mode: rooms, room views, the
    rooms container, view switches, room buttons and position markers. Holds the current mode and
    tells the derived class once per actual change. Message thread only.

    Not deleted through a DView pointer (no virtual destructor, as the owners hold the derived types).
*/
class DView
{
public:
    enum ViewMode
    {
        topView = 1,
        frontalView = 2,
        obliqueView = 3
    };

    DView();

    /** Stores mode and calls viewModeChanged when it differs from the current mode. */
    virtual void setViewMode(int mode);
    virtual int getViewMode() const { return viewMode; }
    /** getViewMode through the virtual call. */
    virtual int currentViewMode() const { return getViewMode(); }
    /** Called once per actual change of the mode. */
    virtual void viewModeChanged(int mode) = 0;

    /** The names of the three modes, by mode: "Top View", "Frontal View", "Oblique View". */
    std::map<int, juce::String> viewModeNames;

protected:
    ~DView() = default;

    /** Sets the mode without telling the derived class (initial values of constructors). */
    void setViewModeSilently(int mode) { viewMode = mode; }

private:
    int viewMode = obliqueView;
};

/** The view mode every participant starts in: the runtime feature of the initial room view, matched
    exactly against the names (case-sensitive); an empty or unknown name gives "Oblique View". */
int initialViewModeFrom(const juce::var& featureValue);
