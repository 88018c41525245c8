#include "view/components/VolumePoller.h"

VolumePoller::VolumePoller(std::function<float()> volumeGetter, juce::Slider* polledSlider, int interval)
    : getter(std::move(volumeGetter)), slider(polledSlider), intervalMs(interval)
{
    slider->addListener(this);
    startTimer(intervalMs);
}

VolumePoller::~VolumePoller()
{
    slider->removeListener(this);
    stopTimer();
}

void VolumePoller::timerCallback()
{
    if (!slider->isEnabled() || !slider->isShowing())
        return;
    const float v = getter();
    if (v >= 0.0f && v <= 1.0f)
        slider->setValue(v, juce::dontSendNotification);
}

void VolumePoller::sliderDragStarted(juce::Slider*)
{
    stopTimer();
}

void VolumePoller::sliderDragEnded(juce::Slider*)
{
    startTimer(intervalMs);
}
