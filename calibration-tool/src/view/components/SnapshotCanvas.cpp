/*
 * Paints the image it is given and turns a press followed by a release into the clicked signal.
 */
#include "view/components/SnapshotCanvas.h"

SnapshotCanvas::SnapshotCanvas() = default;

SnapshotCanvas::~SnapshotCanvas() = default;

void SnapshotCanvas::setImage(const juce::Image& newImage)
{
    image = newImage;
    repaint();
}

void SnapshotCanvas::paint(juce::Graphics& g)
{
    if (image.isValid() && !g.getClipBounds().isEmpty())
        g.drawImageAt(image, 0, 0);
}

void SnapshotCanvas::mouseEnter(const juce::MouseEvent&)
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

void SnapshotCanvas::mouseExit(const juce::MouseEvent&)
{
    setMouseCursor(juce::MouseCursor::NormalCursor);
}

void SnapshotCanvas::mouseDown(const juce::MouseEvent&)
{
    pressed = true;
}

void SnapshotCanvas::mouseUp(const juce::MouseEvent&)
{
    const bool wasPressed = pressed;
    // Cleared before clicked is emitted, so slots find the press finished and no field is touched
    // after they return.
    pressed = false;
    if (wasPressed)
        clicked();
}
