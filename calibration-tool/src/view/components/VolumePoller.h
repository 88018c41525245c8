#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/**
    Keeps a volume slider in step with a device's own volume: every interval it reads the volume
    through the getter and shows it on the slider without notification, so nothing is written back.
    It reads nothing while the slider or a parent is disabled or the slider is not on screen, pauses
    while the user drags the slider, and ignores values outside 0 to 1. A slider deleted first is
    noticed. Message thread only.
*/
class VolumePoller : public juce::Timer, public juce::Slider::Listener
{
public:
    VolumePoller(std::function<float()> getter, juce::Slider* slider, int intervalMs);
    ~VolumePoller() override;

    /** One poll, as the timer runs it. */
    void poll();

    void timerCallback() override { poll(); }
    void sliderValueChanged(juce::Slider*) override {}
    void sliderDragStarted(juce::Slider*) override { stopTimer(); }
    void sliderDragEnded(juce::Slider*) override { startTimer(intervalMs); }

    int getIntervalMs() const noexcept { return intervalMs; }

private:
    std::function<float()> getter;
    juce::Component::SafePointer<juce::Slider> slider;
    const int intervalMs;

    JUCE_DECLARE_NON_COPYABLE(VolumePoller)
};
