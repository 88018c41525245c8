/*
 * Draws a small picture button and raises clicked when a press is released. The mouse handlers
 * keep hover and pressed, and each change asks for a repaint, in which paint picks one of the
 * three pictures loaded by the constructor.
 */
#include "view/components/measurement/MicrophoneDeleteButton.h"

#include "view/components/measurement/MeasurementPictures.h"

MicrophoneDeleteButton::MicrophoneDeleteButton()
{
    normalPicture = measurementpictures::load(measurementpictures::deleteNormal);
    overPicture = measurementpictures::load(measurementpictures::deleteOver);
    pressedPicture = measurementpictures::load(measurementpictures::deleteDown);
    // The pictures are drawn unscaled from the top left corner, so anything beyond 15 pixels is
    // cut off.
    setSize(15, 15);
}

void MicrophoneDeleteButton::mouseEnter(const juce::MouseEvent&)
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    hover = true;
    repaint();
}

void MicrophoneDeleteButton::mouseExit(const juce::MouseEvent&)
{
    setMouseCursor(juce::MouseCursor::NormalCursor);
    hover = false;
    repaint();
}

void MicrophoneDeleteButton::mouseDown(const juce::MouseEvent&)
{
    pressed = true;
    repaint();
}

void MicrophoneDeleteButton::mouseUp(const juce::MouseEvent&)
{
    // A release without a recorded press signals nothing.
    if (!pressed)
        return;
    // The removal may ask in a modal box: the button's state is settled first.
    pressed = false;
    repaint();
    clicked();
}

void MicrophoneDeleteButton::paint(juce::Graphics& g)
{
    const auto& picture = hover ? overPicture : (pressed ? pressedPicture : normalPicture);
    if (picture.isValid())
        g.drawImageAt(picture, 0, 0);
}
