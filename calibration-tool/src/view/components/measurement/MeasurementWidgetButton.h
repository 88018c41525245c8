#pragma once

#include "view/components/measurement/DView.h"

#include <boost/signals2/signal.hpp>
#include <juce_gui_basics/juce_gui_basics.h>

class MeasurementWidget;

/**
    The button of one room in the rooms container's column: the room's icon and name. While it is
    selected or locked it ignores the mouse. Owned jointly by its room view and the container.
    Message thread.
*/
class MeasurementWidgetButton : public juce::Component, public DView, public juce::TooltipClient
{
public:
    /** owner: the room view that creates the button (not owned). */
    explicit MeasurementWidgetButton(MeasurementWidget* owner);

    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void paint(juce::Graphics& g) override;
    /** The room's name; with " (BLOCKED)" while locked and not selected. */
    juce::String getTooltip() override;
    void viewModeChanged(int) override { repaint(); }

    /** A press, with the owning room view. */
    boost::signals2::signal<void(MeasurementWidget*)> clicked;
    /** The container's connection to clicked; ends with the button. */
    boost::signals2::scoped_connection connection;

    MeasurementWidget* const widget;
    bool selected = false;
    bool locked = false;

private:
    bool ignoresMouse() const { return selected || locked; }
};
