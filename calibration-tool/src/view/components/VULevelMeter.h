#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/**
    The level of the microphone signal on a 36 dB scale with a peak hold. Polls the capture level
    every 20 ms from construction to destruction; the scale is drawn once per size into a cached
    image. Message thread.
*/
class VULevelMeter : public juce::Component, private juce::Timer
{
public:
    VULevelMeter();
    ~VULevelMeter() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    /** One poll: reads the input level (0 when no capture runs or the meter or a parent is
        disabled), moves the bar and the peak hold and repaints. The timer calls it every 20 ms. */
    void tick();

    /** The linear input level (0..1) while a capture input is active, otherwise a negative value.
        Defaults to the capture manager; tests replace it. */
    std::function<float()> levelSource;

    juce::Point<int> zone{-18, -6};
    int holdCount = 0;
    float range = 36.0f;
    float level = 0.000001f;
    float peak = 0.0f;
    juce::Image scaleImage;
    juce::Colour background{0xFFFFFFFF};
    juce::Rectangle<int> meterArea;

    static constexpr int kHoldTicks = 39;
    static constexpr float kFallPerTick = 0.02f;

private:
    void timerCallback() override { tick(); }
    int markX(int mark) const;

    JUCE_DECLARE_NON_COPYABLE(VULevelMeter)
};
