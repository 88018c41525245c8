#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/**
    Keeps a volume slider in step with a device's own volume: every interval it asks the getter and
    shows a result within 0..1 on the slider without notification. It waits while the slider or one of
    its parents is disabled or the slider is not showing, and while the user drags the slider.
    Message thread.
*/
class VolumePoller : private juce::Timer, private juce::Slider::Listener
{
public:
    VolumePoller(std::function<float()> getter, juce::Slider* slider, int intervalMs);
    ~VolumePoller() override;

    /** One poll, as the timer runs it. */
    void poll();

private:
    void timerCallback() override { poll(); }
    void sliderValueChanged(juce::Slider*) override {}
    void sliderDragStarted(juce::Slider*) override { stopTimer(); }
    void sliderDragEnded(juce::Slider*) override { startTimer(interval); }

    std::function<float()> getter;
    juce::Component::SafePointer<juce::Slider> slider;
    const int interval;

    JUCE_DECLARE_NON_COPYABLE(VolumePoller)
};
