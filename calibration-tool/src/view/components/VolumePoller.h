#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/**
    Keeps a volume slider in step with a device's master volume: every interval it reads the volume
    through the getter and sets the slider (without notification, so nothing is written back). It
    reads nothing while the slider or a parent is disabled or the slider is not on screen, pauses
    while the user drags the slider, and ignores values outside 0 to 1. Message thread only.
*/
class VolumePoller : public juce::Timer, public juce::Slider::Listener
{
public:
    /** Starts polling. The slider is not owned and must outlive the poller. */
    VolumePoller(std::function<float()> getter, juce::Slider* slider, int intervalMs);
    ~VolumePoller() override;

    void timerCallback() override;
    void sliderValueChanged(juce::Slider*) override {}
    void sliderDragStarted(juce::Slider*) override;
    void sliderDragEnded(juce::Slider*) override;

    int getIntervalMs() const noexcept { return intervalMs; }

private:
    std::function<float()> getter;
    juce::Slider* const slider;
    const int intervalMs;

    JUCE_DECLARE_NON_COPYABLE(VolumePoller)
};
