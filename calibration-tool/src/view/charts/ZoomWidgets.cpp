/*
 * Draws the small widgets around zooming: the selection rectangle, the zoom-out button with its
 * label, and a tooltip in a desktop window of its own. The button's size depends on whether there
 * is zoom history, and the label and hover background are placed from the button's bounds, so
 * layout steers painting. The tooltip is made transparent to the mouse once, at construction, and
 * starts hidden.
 */
#include "view/charts/ZoomWidgets.h"

#include "utils/assets/ResourceManager.h"
#include "view/charts/ChartTypes.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace
{
/** Gives a desktop window an empty input shape, so that the pointer's presses reach the window
    below it. JUCE's "ignores mouse clicks" only stops the window from selecting them, which passes
    them to the root window rather than to the chart under the tooltip. */
void letClicksPassThrough(juce::Component& window)
{
    // The native window exists only after addToDesktop(), so this has to be called after it.
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return;
    auto* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return;
    int eventBase = 0, errorBase = 0;
    if (XShapeQueryExtension(display, &eventBase, &errorBase))
    {
        // Setting ShapeInput to a list of zero rectangles empties the input region alone; the
        // visible shape is unaffected.
        XShapeCombineRectangles(
            display,
            static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle())),
            ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        XSync(display, False);
    }
    XCloseDisplay(display);
}
} // namespace

void ZoomRectangle::paint(juce::Graphics& g)
{
    g.setColour(fillColour.withAlpha(0.5f));
    g.fillAll();
    g.setColour(borderColour);
    g.drawRect(getLocalBounds(), borderThickness);
}

ZoomControls::ZoomControls()
    : button(new juce::ImageButton("Zoom Out")),
      image(ResourceManager::getInstance()->getImage("assets/img/zoom_minus_blue.png"))
{
    // The overlay has zero alpha, so the image looks the same in its normal, hover and pressed
    // states.
    const juce::Colour overlay(0x00FFFFFF);
    button->setImages(false, false, false, image, 1.0f, overlay, image, 1.0f, overlay, image, 1.0f, overlay,
                      0.0f);
    button->addListener(this);
    // The button's mouse events arrive here beside this component's own, which is why mouseEnter()
    // and mouseExit() check eventComponent.
    button->addMouseListener(this, true);
    addAndMakeVisible(*button);
}

ZoomControls::~ZoomControls()
{
    connection.disconnect();
    button->removeMouseListener(this);
    button->removeListener(this);
}

int ZoomControls::getPreferredWidth()
{
    return image.getWidth() + margin + labelWidth;
}

// Without history the button shrinks to zero size and cannot be hit, and the label moves left. A
// change of hasHistory reaches the button at the next call.
void ZoomControls::resized()
{
    const auto imageHalf = image.isValid() ? image.getHeight() / 2 : 0;
    const juce::Rectangle<int> bounds(2 * margin, getHeight() / 2 - imageHalf,
                                      hasHistory ? juce::jmax(0, image.getWidth()) : 0,
                                      hasHistory ? juce::jmax(0, image.getHeight()) : 0);
    if (button->getBounds() != bounds)
        button->setBounds(bounds);
}

void ZoomControls::paint(juce::Graphics& g)
{
    // This component paints before its child, so the hover background lies behind the button; it
    // grows only to the right and downwards.
    const auto b = button->getBounds();
    if (hover)
    {
        g.setColour(hoverColour);
        g.fillRoundedRectangle(
            juce::Rectangle<int>(b.getX(), b.getY(), b.getWidth() + hoverGrowth, b.getHeight() + hoverGrowth)
                .toFloat(),
            2.0f);
    }
    g.setColour(juce::Colours::white);
    g.setFont(chartFont(13.0f));
    g.drawText(label, b.getX() + b.getWidth() + 2 * margin, 8, getWidth(), getHeight(),
               juce::Justification::topLeft, false);
}

void ZoomControls::mouseEnter(const juce::MouseEvent& e)
{
    if (e.eventComponent != button.get())
        return;
    button->setMouseCursor(juce::MouseCursor::PointingHandCursor);
    hover = true;
    repaint();
}

void ZoomControls::mouseExit(const juce::MouseEvent& e)
{
    if (e.eventComponent != button.get())
        return;
    button->setMouseCursor(juce::MouseCursor::NormalCursor);
    hover = false;
    repaint();
}

void ZoomControls::buttonClicked(juce::Button* clickedButton)
{
    if (clickedButton == button.get())
        clicked(false, false);
}

ToolTip::ToolTip()
{
    // Set before addToDesktop(), because JUCE uses the opaque flag when it creates the window, and
    // paint() needs transparency.
    setOpaque(false);
    setInterceptsMouseClicks(false, false);
    addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks |
                 juce::ComponentPeer::windowHasDropShadow);
    letClicksPassThrough(*this);
    setVisible(false);
}

ToolTip::~ToolTip()
{
    removeFromDesktop();
}

void ToolTip::paint(juce::Graphics& g)
{
    // Background and border are drawn at about 70 % opacity (0xB3 of 0xFF), while the text stays
    // fully opaque.
    g.setColour(backgroundColour.withAlpha(static_cast<juce::uint8>(0xB3)));
    g.fillAll();
    g.setColour(borderColour.withAlpha(static_cast<juce::uint8>(0xB3)));
    g.drawRect(getLocalBounds(), borderThickness);
    g.setColour(juce::Colours::black);
    glyphs.draw(g, juce::AffineTransform());
}
