/*
 * Polls the capture level on a timer and draws it as a bar with a held peak. Each tick turns the
 * linear input into a position from 0 to 1 on the dB scale, updates level and peak and asks for a
 * repaint; paint only reads those fields. resized draws the marks and the zone into an image that
 * paint lays over the bar, so both depend on the same meterArea.
 */
#include "view/components/VULevelMeter.h"

#include "audio/capture/CaptureManager.h"
#include "utils/graphics/BlankImage.h"
#include "view/charts/ChartTypes.h"

#include <cmath>

namespace
{
float captureLevel()
{
    auto* capture = CaptureManager::getInstance();
    const auto input = capture->currentInput.load();
    // An input of -1 still counts as active when it captures through the playback device;
    // otherwise the negative result tells tick that there is no level.
    if (input == -1 && !CaptureManager::capturesThroughPlaybackDevice(input))
        return -1.0f;
    return capture->getLevel();
}
} // namespace

VULevelMeter::VULevelMeter() : levelSource(captureLevel)
{
    startTimer(20);
}

VULevelMeter::~VULevelMeter()
{
    stopTimer();
}

void VULevelMeter::tick()
{
    float x = 0.0f;
    if (isEnabled())
    {
        const auto input = levelSource ? levelSource() : -1.0f;
        if (input >= 0.0f)
            x = input;
    }
    // With a range of 36 an input of 0.1 is -20 dB and gives (-20 + 36) / 36 = 0.44; -36 dB and
    // below give 0.
    level = x > 0.0f ? juce::jlimit(0.0f, 1.0f, (20.0f * std::log10(x) + range) / range) : 0.0f;
    const auto n = holdCount++;
    // The counter restarts at each new peak, so the fall begins on the 40th tick after it, about
    // 800 ms later, and takes 50 ticks from full scale to 0.
    if (n >= kHoldTicks)
        peak = juce::jmax(0.0f, peak - kFallPerTick);
    if (level > peak)
    {
        peak = level;
        holdCount = 0;
    }
    repaint();
}

void VULevelMeter::paint(juce::Graphics& g)
{
    g.setColour(background);
    g.fillRect(meterArea);
    const auto w = static_cast<int>(level * static_cast<float>(meterArea.getWidth()));
    const juce::Colour lightBlue(0xFFADD8E6);
    g.setColour(lightBlue);
    g.fillRect(meterArea.getX(), meterArea.getY(), w, meterArea.getHeight());
    const auto darker = juce::Colour::fromRGBA(static_cast<juce::uint8>(lightBlue.getRed() * 0.8333333f),
                                               static_cast<juce::uint8>(lightBlue.getGreen() * 0.8333333f),
                                               static_cast<juce::uint8>(lightBlue.getBlue() * 0.8333333f),
                                               lightBlue.getAlpha());
    g.setColour(darker);
    g.fillRect(meterArea.getX() + w, 0, static_cast<int>(peak * static_cast<float>(meterArea.getWidth())) - w,
               meterArea.getHeight());
    if (scaleImage.isValid())
        g.drawImageAt(scaleImage, 0, 0);
}

int VULevelMeter::markX(int mark) const
{
    // In a meter 361 wide, mark -12 lies 24 * 360 / 36 = 240 pixels from the left edge, and mark 0
    // falls on the last column inside the area.
    return meterArea.getX() + (mark + 36) * (meterArea.getWidth() - 1) / 36;
}

void VULevelMeter::resized()
{
    if (scaleImage.isValid() && scaleImage.getWidth() == getWidth() && scaleImage.getHeight() == getHeight())
        return;
    meterArea = {8, 0, getWidth() - 16, getHeight() - 12};
    if (getWidth() <= 0 || getHeight() <= 0)
    {
        scaleImage = {};
        return;
    }
    scaleImage = createBlankImage(getWidth(), getHeight());
    juce::Graphics g(scaleImage);
    const juce::Colour grey(0xFF808080);
    g.setColour(grey);
    g.setFont(chartFont(10.0f));
    for (const auto mark : {-36, -24, -12, -6, -3, 0})
    {
        const auto x = static_cast<float>(markX(mark));
        if (meterArea.getHeight() >= -2)
            g.fillRect(juce::Rectangle<float>(x, 0.0f, 1.0f, static_cast<float>(meterArea.getHeight() + 3)));
        g.drawText(
            juce::String(mark),
            juce::Rectangle<float>(x - 10.0f, static_cast<float>(meterArea.getHeight() + 3), 20.0f, 8.0f),
            juce::Justification::centredTop, false);
    }
    if (zone.x < zone.y)
    {
        g.setColour(juce::Colour(0x7F90EE90));
        g.fillRect(markX(zone.x), 0, markX(zone.y) - markX(zone.x), meterArea.getHeight());
    }
    g.setColour(grey);
    g.drawRect(meterArea, 1);
}
