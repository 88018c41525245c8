#pragma once

#include "view/components/measurement/DView.h"

#include <boost/signals2/signal.hpp>
#include <juce_gui_basics/juce_gui_basics.h>

/** The states of a listening position. */
enum EPositionState
{
    positionNotTaken = 0,
    positionReady = 1,
    positionFailed = 2,
    positionTaken = 3,
    positionPassed = 4,
    positionMeasuring = 5,
    positionProcessing = 6
};

/**
    The marker of one listening position: draws the picture of its state (its size is the picture's,
    set by the room view's layout) and reports clicks. Its state is driven by the room view.
    Message thread.
*/
class Microphone : public DView, public juce::TooltipClient, public juce::Component
{
public:
    explicit Microphone(unsigned positionIndex);
    ~Microphone() override = default;

    void viewModeChanged(int) override {}

    /** The picture of a state; null for TAKEN and for values outside 0 to 6. */
    juce::Image stateImage(int forState) const;
    /** The word of a state in the tooltip ("NOT TAKEN", ...); empty outside 0 to 6. */
    static juce::String stateWord(int forState);

    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void focusLost(FocusChangeType) override;
    /** "Measurement #" + (index + 1) + " " + the word of the state. */
    juce::String getTooltip() override;
    void paint(juce::Graphics& g) override;

    /** A release that follows a press on the marker, with the index. */
    boost::signals2::signal<void(unsigned)> clicked;
    boost::signals2::signal<void()> focusLostSignal;

    const unsigned index;
    int state = positionNotTaken;
    bool pressed = false;

private:
    juce::Image pictures[7];
};
