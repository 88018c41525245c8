#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    A two-state slider switch: "On" on the blue left half, "Off" on the grey right half, a knob that
    slides over the one not chosen in four 20 ms steps. The toggle state is read and set through
    juce::Button; owners bind its click. Message thread only.
*/
class OnOffButtonComponent : public juce::ToggleButton, private juce::Timer
{
public:
    OnOffButtonComponent();
    ~OnOffButtonComponent() override;

    static constexpr int numSteps = 4;

    /** The knob position, 0 (off) to numSteps (on). */
    int getKnobPosition() const { return position; }
    /** Where the knob is sliding to. */
    int getTargetPosition() const { return target; }
    /** Puts the knob straight at the end of the toggle state, without sliding. */
    void showToggleStateAtOnce();

    void paint(juce::Graphics& g) override;
    void resized() override;

protected:
    void clicked() override;

private:
    void timerCallback() override;

    int position = 0;
    int target = 0;
    juce::Image background, knob;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OnOffButtonComponent)
};
