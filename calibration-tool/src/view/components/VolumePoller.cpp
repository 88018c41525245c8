/*
 * Runs a timer that copies the getter's volume onto a slider, and listens to that slider because
 * its drag callbacks stop and restart the timer.
 */
#include "view/components/VolumePoller.h"

VolumePoller::VolumePoller(std::function<float()> volumeGetter, juce::Slider* polledSlider, int interval)
    : getter(std::move(volumeGetter)), slider(polledSlider), intervalMs(interval)
{
    if (slider != nullptr)
        slider->addListener(this);
    startTimer(intervalMs);
}

VolumePoller::~VolumePoller()
{
    stopTimer();
    if (slider != nullptr)
        slider->removeListener(this);
}

void VolumePoller::poll()
{
    if (slider == nullptr || !getter || !slider->isEnabled() || !slider->isShowing())
        return;
    const float volume = getter();
    // A NaN fails both comparisons and is skipped too.
    if (volume >= 0.0f && volume <= 1.0f)
        slider->setValue(volume, juce::dontSendNotification);
}
