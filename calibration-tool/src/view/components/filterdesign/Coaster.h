#pragma once

#include "view/charts/ChartTypes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <boost/signals2/signal.hpp>

/**
    The grip of a frequency-limit knob: a small picture that turns a press, a horizontal drag and a
    release into three notifications for its holder (CoasterHolder). Side 0 is the low-limit knob
    (left picture), any other side the high-limit knob (right picture). Message thread.
*/
class Coaster : public juce::Component, public Presentable
{
public:
    explicit Coaster(int knobSide);

    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

    void setHidden(bool shouldBeHidden) override;

    /** The size of the picture of the knob's side (0 x 0 without a picture). */
    juce::Rectangle<int> knobSize() const;

    /** The knob's x in its parent when the button went down. */
    boost::signals2::signal<void(int)> pressed;
    /** The horizontal distance of the pointer from the press position, in whole pixels. */
    boost::signals2::signal<void(int)> dragged;
    /** The button went up (always 0). */
    boost::signals2::signal<void(int)> released;

    const int side;

private:
    juce::Image leftImage, rightImage;

    JUCE_DECLARE_NON_COPYABLE(Coaster)
};
