#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <boost/signals2/signal.hpp>

/**
    The small detach button of a channel's header row: shown on the rows of the selected group of two
    or more channels, it asks for its channel to leave the group. Message thread only.
*/
class ChannelRemoveButton : public juce::Component, public juce::TooltipClient
{
public:
    ChannelRemoveButton();

    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void paint(juce::Graphics& g) override;
    juce::String getTooltip() override { return "Click to detach channel from group"; }

    /** A press and release on the button. */
    boost::signals2::signal<void()> clicked;

    /** The button is placed where it can be seen (its header decides). */
    bool shown = false;
    bool pressed = false;
    bool hover = false;

    static constexpr int size = 27;

private:
    juce::Image normalImage, hoverImage, pressedImage;

    JUCE_DECLARE_NON_COPYABLE(ChannelRemoveButton)
};
