/*
 * Keeps a limit knob and its shaded band in step with the pointer. A press records the holder's
 * width and x, a drag offers moveRequested a position computed from those values, and an accepted
 * step resizes the holder, which lays out knob and band again. A release clears the recorded
 * values.
 */
#include "view/components/filterdesign/CoasterHolder.h"

CoasterHolder::CoasterHolder(int holderSide) : side(holderSide), knob(std::make_unique<Coaster>(holderSide))
{
    setInterceptsMouseClicks(false, true);
    pressConnection = knob->pressed.connect([this](int x) { knobPressed(x); });
    releaseConnection = knob->released.connect([this](int v) { knobReleased(v); });
    dragConnection = knob->dragged.connect([this](int dx) { knobDragged(dx); });
    addAndMakeVisible(*knob);
}

CoasterHolder::~CoasterHolder()
{
    removeChildComponent(knob.get());
}

void CoasterHolder::resized()
{
    const auto W = getWidth(), H = getHeight();
    const auto size = knob->knobSize();
    const auto w = size.getWidth(), h = size.getHeight();
    knob->setVisible(w < W);
    // With a width of 100 and a 12 pixel picture, side 0 puts the knob at x 88 and shades 0 to 88.
    knob->setBounds(side == 0 ? W - w : 0, H / 2 - h / 2, w, h);
    band = side == 0 ? juce::Rectangle<int>(0, 0, W - w, H) : juce::Rectangle<int>(w, 0, W - w, H);
}

void CoasterHolder::paint(juce::Graphics& g)
{
    if (isHidden())
        return;
    g.setColour(fillColour.withMultipliedAlpha(fillOpacity));
    g.fillRect(band);
    g.setColour(outlineColour);
    g.drawRect(band, static_cast<int>(outlineThickness));
}

void CoasterHolder::setHidden(bool shouldBeHidden)
{
    Presentable::setHidden(shouldBeHidden);
    knob->setHidden(shouldBeHidden);
    resized();
    repaint();
}

void CoasterHolder::knobPressed(int)
{
    pressWidth = getWidth();
    pressX = getX();
}

void CoasterHolder::knobDragged(int dx)
{
    if (pressWidth == -1 || pressX == -1)
    {
        pressWidth = getWidth();
        pressX = getX();
    }
    if (side == 0)
    {
        if (moveRequested(pressWidth + dx))
            setBounds(0, 0, pressWidth + dx, getHeight());
    }
    else if (moveRequested(pressX + dx))
    {
        // The width loses what x gains, so the right edge stays put: pressed at x 300 with width
        // 100, a drag of -20 gives x 280 and width 120, still ending at 400.
        setBounds(pressX + dx, getY(), pressWidth - dx, getHeight());
    }
}

void CoasterHolder::knobReleased(int)
{
    pressWidth = pressX = -1;
}
