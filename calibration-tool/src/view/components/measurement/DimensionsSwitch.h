#pragma once

#include "utils/binding/ComboBoxListenerHandler.h"
#include "view/components/measurement/DView.h"

#include <boost/signals2/signal.hpp>
#include <juce_gui_basics/juce_gui_basics.h>

/**
    The view-mode switch of a room view: a combo box with "Top View", "Frontal View" and "Oblique
    View". A user's pick raises viewModeSelected; the mode comes back to the switch through the room
    view, which selects its entry without notification. Message thread.
*/
class DimensionsSwitch : public juce::Component, public DView, public utility::ComboBoxListenerHandler
{
public:
    DimensionsSwitch();
    ~DimensionsSwitch() override;

    /** Selects the entry of mode (the first entry for a value outside 1 to 3) without notification. */
    void viewModeChanged(int mode) override;
    /** The user picked an entry. */
    void onComboChanged();
    void resized() override;

    boost::signals2::signal<void(int)> viewModeSelected;
    juce::ComboBox comboBox;
    int initialMode = obliqueView;
    int preferredWidth = 160;
    int preferredHeight = 25;
};
