#pragma once

#include <boost/signals2/signal.hpp>
#include <juce_gui_basics/juce_gui_basics.h>

/** The small button beside a measured position's marker that removes the measurement. 15 x 15
    pixels. Message thread. */
class MicrophoneDeleteButton : public juce::Component, public juce::TooltipClient
{
public:
    MicrophoneDeleteButton();

    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    /** The mouse-over picture while hovered, else the pressed one while pressed, else the normal. */
    void paint(juce::Graphics& g) override;
    juce::String getTooltip() override { return "Click to remove the measurement"; }

    /** A release that follows a press. */
    boost::signals2::signal<void()> clicked;
    /** The room view's connection to clicked, replaced on every marker click. */
    boost::signals2::scoped_connection clickConnection;

    juce::Image normalPicture, overPicture, pressedPicture;
    bool hover = false;
    bool pressed = false;
};
