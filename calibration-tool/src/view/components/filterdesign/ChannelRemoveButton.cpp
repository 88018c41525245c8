/*
 * Shows one of three images according to the pointer state and emits clicked when a press is
 * released; the owning header decides through its bounds whether the button can be reached.
 */
#include "view/components/filterdesign/ChannelRemoveButton.h"

#include "utils/assets/ResourceManager.h"

ChannelRemoveButton::ChannelRemoveButton()
{
    setName("ChannelRemoveButton");
    auto* resources = ResourceManager::getInstance();
    normalImage = resources->getImage("assets/img/chart/link-button.png");
    hoverImage = resources->getImage("assets/img/chart/unlink-button.png");
    pressedImage = resources->getImage("assets/img/chart/unlink-button-over.png");
}

void ChannelRemoveButton::mouseEnter(const juce::MouseEvent&)
{
    hover = true;
    repaint();
}

void ChannelRemoveButton::mouseExit(const juce::MouseEvent&)
{
    hover = false;
    repaint();
}

void ChannelRemoveButton::mouseDown(const juce::MouseEvent&)
{
    pressed = true;
    repaint();
}

void ChannelRemoveButton::mouseUp(const juce::MouseEvent&)
{
    const bool wasPressed = pressed;
    // The state is settled and the repaint requested before the signal, so nothing of the button
    // is touched after its listeners have run.
    pressed = false;
    repaint();
    if (wasPressed)
        clicked(); // may detach the channel and rebuild the header this button lives in
}

void ChannelRemoveButton::paint(juce::Graphics& g)
{
    // A press takes precedence over hovering. An image that failed to load draws nothing.
    const auto& image = pressed ? pressedImage : (hover ? hoverImage : normalImage);
    if (image.isValid())
        g.drawImageAt(image, 0, 0);
}
