#pragma once

#include "model/records/Measurement.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

/**
    The envelope of a measurement's recording: while it is captured (following the capture every
    10 ms) and of a stored measurement afterwards. Turns the newly captured samples into the
    measurement's waveform points (each the peak of one N-th of the recording) and repaints only the
    columns that changed. Message thread.
*/
class WaveFormComponent : public juce::Component, private juce::Timer
{
public:
    WaveFormComponent();
    ~WaveFormComponent() override;

    /** Shows source (null: nothing); with follow the display polls the capture until a null source
        stops it. */
    void setSource(const juce::ReferenceCountedObjectPtr<ovrin::MultiChannelMeasurement>& newSource,
                   bool follow);

    void paint(juce::Graphics& g) override;
    void resized() override;

    /** One poll: computes the points of the samples captured since the last one and repaints
        their columns. The timer calls it every 10 ms while following. */
    void tick();

    bool isFollowing() const { return isTimerRunning(); }
    /** Stops following the capture and repaints; the source stays shown. */
    void stopFollowing()
    {
        stopTimer();
        repaint();
    }

    /** The number of samples captured so far; defaults to the capture manager. Tests replace it. */
    std::function<int64_t()> capturedSamples;

    juce::ReferenceCountedObjectPtr<ovrin::MultiChannelMeasurement> source;
    juce::Image background;
    int64_t position = 0;

private:
    void timerCallback() override { tick(); }

    JUCE_DECLARE_NON_COPYABLE(WaveFormComponent)
};
