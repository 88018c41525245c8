#include "view/components/filterdesign/Coaster.h"

#include "utils/assets/ResourceManager.h"

Coaster::Coaster(int knobSide) : side(knobSide)
{
    auto* resources = ResourceManager::getInstance();
    leftImage = resources->getImage("assets/img/coaster-knob-left.png");
    rightImage = resources->getImage("assets/img/coaster-knob-right.png");
    setSize(knobSize().getWidth(), knobSize().getHeight());
}

juce::Rectangle<int> Coaster::knobSize() const
{
    const auto& image = side == 0 ? leftImage : rightImage;
    return image.isValid() ? image.getBounds() : juce::Rectangle<int>();
}

void Coaster::mouseEnter(const juce::MouseEvent&)
{
    setMouseCursor(juce::MouseCursor::LeftRightResizeCursor);
}

void Coaster::mouseExit(const juce::MouseEvent&)
{
    setMouseCursor(juce::MouseCursor::NormalCursor);
}

void Coaster::mouseDown(const juce::MouseEvent&)
{
    pressed(getX());
}

void Coaster::mouseDrag(const juce::MouseEvent& e)
{
    // Both positions in the knob's own coordinates: the knob moves with the accepted steps, so the
    // distance is measured against the press position as the knob saw it then.
    dragged(juce::roundToInt(e.position.x - e.mouseDownPosition.x));
}

void Coaster::mouseUp(const juce::MouseEvent&)
{
    released(0);
}

void Coaster::paint(juce::Graphics& g)
{
    if (isHidden() || g.getClipBounds().isEmpty())
        return;
    g.drawImageAt(side == 0 ? leftImage : rightImage, 0, 0);
}

void Coaster::setHidden(bool shouldBeHidden)
{
    Presentable::setHidden(shouldBeHidden);
    repaint();
}
