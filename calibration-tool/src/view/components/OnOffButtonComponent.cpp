/*
 * Renders the switch into two cached images and animates it by moving one over the other. resized
 * draws the background and the knob for the current size, and paint puts the knob at an offset
 * worked out from position. A click sets target and starts the timer, which moves position one
 * step per tick and stops when the two meet.
 */
#include "view/components/OnOffButtonComponent.h"

namespace
{
const juce::Colour blueTop{0xffa0b7d3}, blueBottom{0xff1e5597};
const juce::Colour greyTop{0xffdcdcdc}, greyBottom{0xffafafaf};
const juce::Colour outline{0xffa0a0a0};

juce::ColourGradient vertical(juce::Colour top, juce::Colour bottom)
{
    // The gradient spans a fixed 23 pixels, so rows below that take the plain bottom colour on a
    // taller button.
    return juce::ColourGradient(top, 0, 0, bottom, 0, 23, false);
}
} // namespace

OnOffButtonComponent::OnOffButtonComponent() : juce::ToggleButton("OnOffButtonComponent")
{
    setName("OnOffButtonComponent");
    setClickingTogglesState(true);
}

OnOffButtonComponent::~OnOffButtonComponent() = default;

void OnOffButtonComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    if (w <= 0 || h <= 0)
        return;
    const auto fw = (float)w;
    const auto fh = (float)h;

    background = juce::Image(juce::Image::ARGB, w, h, true);
    {
        juce::Graphics g(background);
        g.setGradientFill(vertical(blueTop, blueBottom));
        g.fillRoundedRectangle(0.5f, 0.5f, fw / 2, fh - 1, 5.0f);
        // Squares off the inner rounded corners of the blue half: at width 80 it fills x 30 to 40,
        // up to the seam.
        g.fillRect(fw / 2 - 10, 0.5f, 10.0f, fh - 1);
        g.setGradientFill(vertical(greyTop, greyBottom));
        g.fillRoundedRectangle(fw / 2 + 0.5f, 0.5f, fw / 2, fh - 1, 5.0f);
        g.fillRect(fw / 2, 0.0f, 10.0f, fh);
        g.setFont(16.0f);
        g.setColour(juce::Colours::white);
        g.drawText("On", 8, 0, w - 16, h, juce::Justification::centredLeft, false);
        g.setColour(juce::Colours::black);
        g.drawText("Off", 8, 0, w - 16, h, juce::Justification::centredRight, false);
        g.setColour(outline);
        g.drawRoundedRectangle(0.5f, 0.5f, fw - 1, fh - 1, 5.0f, 1.0f);
    }

    knob = juce::Image(juce::Image::ARGB, w + 1, h + 1, true);
    {
        juce::Graphics g(knob);
        g.setGradientFill(vertical(greyTop, greyBottom));
        g.fillRoundedRectangle(0, 0, fw / 2 + 2, fh, 5.0f);
        g.setColour(outline);
        g.drawRoundedRectangle(0, 0, fw / 2 + 2, fh, 5.0f, 1.0f);
    }

    // A resize during a slide leaves the animation to finish; otherwise the knob jumps to the
    // current toggle state.
    if (!isTimerRunning())
        position = target = getToggleState() ? numSteps : 0;
}

void OnOffButtonComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::white.withAlpha(0.0f));
    if (background.isValid())
        g.drawImageAt(background, 0, 0);
    if (knob.isValid())
    {
        const unsigned w = (unsigned)getWidth();
        // At width 80 the travel is 80 - 2 - 40 = 38 pixels, so position 2 of 4 gives x = 19.
        // Multiplying before dividing keeps the integer steps even.
        const unsigned x = (w - 2 - w / 2) * (unsigned)position / (unsigned)numSteps;
        g.drawImageAt(knob, (int)x, 0);
    }
    if (!isEnabled())
    {
        g.setColour(juce::Colour(0xffd3d3d3).withAlpha((juce::uint8)0x7f));
        g.fillAll();
    }
}

void OnOffButtonComponent::clicked()
{
    target = (getToggleState() && isEnabled()) ? numSteps : 0;
    // A click in mid-slide reverses from the current position, not from an end.
    if (target != position)
        startTimer(20);
}

void OnOffButtonComponent::showToggleStateAtOnce()
{
    stopTimer();
    position = target = getToggleState() ? numSteps : 0;
    repaint();
}

void OnOffButtonComponent::timerCallback()
{
    if (position < target)
        ++position;
    else if (position > target)
        --position;
    if (position == target)
        stopTimer();
    repaint();
}
