/*
 * Paints a button from its public colour and image fields. paintButton picks the disabled,
 * pressed, hovered or normal look, then draws gradient, outlines, image and caption in that order.
 * The fields are read at each paint, but assigning one directly requests no repaint, unlike
 * setImages. The caption drawn is the one held by juce::Button, so changing the text field has no
 * effect on it.
 */
#include "view/components/StandardButton.h"

StandardButton::StandardButton(const juce::String& buttonText) : juce::Button(buttonText), text(buttonText)
{
    setButtonText(buttonText);
}

StandardButton::~StandardButton() = default;

// juce::Component::setEnabled is not virtual, so a call through a base class pointer bypasses this
// method.
void StandardButton::setEnabled(bool shouldBeEnabled)
{
    // repaint only queues the drawing, which therefore already sees the state set on the next
    // line.
    repaint();
    juce::Component::setEnabled(shouldBeEnabled);
}

void StandardButton::setImages(const juce::Image& normal, const juce::Image& over,
                               const juce::Image& disabled)
{
    normalImage = normal;
    overImage = over;
    disabledImage = disabled;
    hasImages = true;
    repaint();
}

void StandardButton::paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                                 bool shouldDrawButtonAsDown)
{
    const auto w = (float)getWidth();
    const auto h = (float)getHeight();
    const bool enabled = isEnabled();
    // Pressed counts as over too: both share overImage and textOver, and only the gradient tells
    // them apart.
    const bool over = shouldDrawButtonAsHighlighted || shouldDrawButtonAsDown;

    juce::Colour top = normalTop, bottom = normalBottom;
    if (!enabled)
    {
        top = disabledTop;
        bottom = disabledBottom;
    }
    else if (over)
    {
        top = shouldDrawButtonAsDown ? pressedTop : overTop;
        bottom = shouldDrawButtonAsDown ? pressedBottom : overBottom;
    }

    const auto corner = (float)cornerSize;
    const auto thickness = (float)outlineThickness;
    g.setGradientFill(juce::ColourGradient(top, w / 2, 0, bottom, w / 2, h, false));
    g.fillRoundedRectangle(0, 0, w, h, corner);
    g.setColour(outlineInner);
    // outlineThickness changes the size of this inner rectangle, not the line width, which stays
    // at 1 pixel.
    g.drawRoundedRectangle(1, 1, w - 2 * thickness, h - 2 * thickness, corner, 1.0f);
    g.setColour(outlineOuter);
    g.drawRoundedRectangle(0, 0, w, h, corner + 1, 1.0f);

    // An image taller than the button is scaled down to fit it, and the text is centred in the space
    // right of the image, so that the two never overlap.
    int textX = imageX;
    if (hasImages)
    {
        const auto& image = !enabled ? disabledImage : (over ? overImage : normalImage);
        if (image.isValid())
        {
            const int maxSide = juce::jmax(1, getHeight() - 6);
            // Images shrink but never grow: in a button 30 high, a 96 by 48 image gets scale 24 /
            // 48 = 0.5 and is drawn 48 by 24 at y = 3. The minimum of 1 above keeps the scale
            // positive in very low buttons.
            const float scale = juce::jmin(1.0f, (float)maxSide / (float)image.getHeight());
            const int iw = juce::roundToInt((float)image.getWidth() * scale);
            const int ih = juce::roundToInt((float)image.getHeight() * scale);
            g.setColour(juce::Colour(0xff808080));
            // When disabled, the last argument uses the image as a mask, giving a flat grey
            // silhouette.
            g.drawImage(image, imageX, getHeight() / 2 - ih / 2, iw, ih, 0, 0, image.getWidth(),
                        image.getHeight(), !enabled);
            if (getButtonText().isNotEmpty())
                textX = imageX + iw;
        }
    }

    g.setFont(14.0f);
    g.setColour(!enabled ? textDisabled : (over ? textOver : textNormal));
    g.drawText(getButtonText(), textX, 0, getWidth() - textX, getHeight(), juce::Justification::centred,
               false);
}

void StandardButton::mouseEnter(const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    // The base class records the hover state here that later reaches paintButton as the
    // highlighted flag.
    juce::Button::mouseEnter(e);
}

void StandardButton::mouseExit(const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;
    setMouseCursor(juce::MouseCursor::NormalCursor);
    juce::Button::mouseExit(e);
}

void StandardButton::mouseDown(const juce::MouseEvent& e)
{
    juce::Button::mouseDown(e);
}

void StandardButton::mouseUp(const juce::MouseEvent& e)
{
    juce::Button::mouseUp(e);
}
