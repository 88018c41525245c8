/*
 * Gives the application's buttons, toggles, combo boxes, sliders, tooltips and window frame their
 * look, and chooses the typeface behind sans-serif text. JUCE calls these methods when it paints
 * or lays out a component, and the drawing depends on the component and values passed in, not on
 * earlier calls. Some methods must agree with each other: the slider background and thumb take the
 * same radius, and the tooltip is measured and drawn in the same font. Images for the window
 * buttons come from the ResourceManager.
 */
#include "view/windows/OvrinLookAndFeel.h"

#include "utils/assets/ResourceManager.h"

namespace
{
const juce::Colour lightGrey{0xffd3d3d3};
const juce::Colour grey{0xff808080};
// Shared by layoutTooltip(), which measures, and drawTooltip(), which draws. If they differed, the
// text would no longer match the bounds computed for it.
constexpr float tooltipFontHeight = 15.0f;

// Strengthens the colour for a focused control and dulls it slightly otherwise, then shifts it
// towards a contrasting tone. Pressed is tested before highlighted because a pressed control is
// usually under the mouse as well, and the stronger shift should win.
juce::Colour createBaseColour(juce::Colour colour, bool hasFocus, bool highlighted, bool down)
{
    const auto base = colour.withMultipliedSaturation(hasFocus ? 1.3f : 0.9f);
    if (down)
        return base.contrasting(0.2f);
    if (highlighted)
        return base.contrasting(0.1f);
    return base;
}

// Selects the branch in drawLinearSliderBackground(). A style not listed here, LinearBarVertical
// for one, gets the vertical track.
bool isHorizontal(juce::Slider::SliderStyle style)
{
    return style == juce::Slider::LinearHorizontal || style == juce::Slider::LinearBar ||
           style == juce::Slider::TwoValueHorizontal || style == juce::Slider::ThreeValueHorizontal;
}

// Breaks the text into lines of similar length no wider than maxWidth. Only the size of the result
// is used; the black set here does not reach the screen, as drawTooltip() picks its own colour.
juce::TextLayout layoutTooltip(const juce::String& text, float maxWidth)
{
    juce::AttributedString s;
    s.setJustification(juce::Justification::centred);
    s.append(text, juce::Font(tooltipFontHeight, juce::Font::plain), juce::Colours::black);
    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths(s, maxWidth);
    return layout;
}
} // namespace

OvrinLookAndFeel::OvrinLookAndFeel() = default;

OvrinLookAndFeel::~OvrinLookAndFeel()
{
    runPendingFunctionsNow();
}

// The font list is searched once, on the first call, and the answer is kept for the life of the
// program, so a font installed later goes unnoticed. The name is empty when neither font is found,
// and getTypefaceForFont() then replaces nothing.
juce::String OvrinLookAndFeel::getArialTypefaceName()
{
    // Where Arial itself is not installed, Liberation Sans has its metrics.
    static const juce::String name = []
    {
        const auto installed = juce::Font::findAllTypefaceNames();
        if (installed.contains("Arial"))
            return juce::String("Arial");
        if (installed.contains("Liberation Sans"))
            return juce::String("Liberation Sans");
        return juce::String();
    }();
    return name;
}

// Redirects requests for the default sans-serif font or Arial to the font found by
// getArialTypefaceName(). The change is made on a copy, which keeps the height and style asked
// for. Other names, and a substitute without a typeface, go to the base class unchanged.
juce::Typeface::Ptr OvrinLookAndFeel::getTypefaceForFont(const juce::Font& font)
{
    const auto name = font.getTypefaceName();
    const auto arialName = getArialTypefaceName();
    if (arialName.isNotEmpty() && (name == juce::Font::getDefaultSansSerifFontName() || name == "Arial"))
    {
        juce::Font arial(font);
        arial.setTypefaceName(arialName);
        if (auto typeface = juce::LookAndFeel_V3::getTypefaceForFont(arial))
            return typeface;
    }
    return juce::LookAndFeel_V3::getTypefaceForFont(font);
}

void OvrinLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                            const juce::Colour& backgroundColour, bool isMouseOverButton,
                                            bool isButtonDown)
{
    const auto w = (float)button.getWidth();
    const auto h = (float)button.getHeight();
    // Fills the corners that the rounded shape drawn next leaves open.
    g.fillAll(backgroundColour);

    // Pressed wins over mouse-over. At rest the top colour equals the bottom one, so the gradient
    // shows as a flat face.
    const juce::Colour top = isButtonDown        ? juce::Colour(0xffc8c8c8)
                             : isMouseOverButton ? juce::Colour(0xfff0f0f0)
                                                 : juce::Colour(0xffedeff1);
    g.setGradientFill(juce::ColourGradient(top, w / 2, 0, juce::Colour(0xffedeff1), w / 2, h, false));
    g.fillRoundedRectangle(0, 0, w, h, 3.0f);
    g.setColour(juce::Colour(0xff8fb9ef));
    g.drawRoundedRectangle(0, 0, w, h, 5.0f, 1.0f);
    g.setColour(juce::Colour(0xff727272));
    g.drawRoundedRectangle(1, 1, w - 2, h - 2, 3.0f, 1.0f);
}

// Centres the tick box vertically at x 4 and starts the text 6 pixels after it: with a tick of 16
// in a button 24 high, the box covers x 4 to 20 and y 4 to 20, and the text begins at 26. A
// disabled button shows no hover or pressed state, and its text is drawn at 70% opacity.
void OvrinLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool isMouseOverButton,
                                        bool isButtonDown)
{
    const int w = button.getWidth();
    const int h = button.getHeight();
    const int t = getTickSize(h);
    const bool enabled = button.isEnabled();

    juce::LookAndFeel_V2::drawTickBox(g, button, 4.0f, (float)((h - t) / 2), (float)t, (float)t,
                                      button.getToggleState(), enabled, enabled && isMouseOverButton,
                                      enabled && isButtonDown);

    g.setColour(
        button.findColour(juce::ToggleButton::textColourId).withMultipliedAlpha(enabled ? 1.0f : 0.7f));
    g.setFont(getToggleFontHeight(h));
    g.drawFittedText(button.getButtonText(), t + 10, 4, w - t - 7, h - 8, juce::Justification::centredLeft,
                     10);
}

void OvrinLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                    juce::ComboBox& box)
{
    const auto w = (float)width;
    const auto h = (float)height;
    g.setGradientFill(
        juce::ColourGradient(juce::Colour(0xffbbbec5), w / 2, 0, juce::Colour(0xff858b98), w / 2, h, false));
    g.fillRoundedRectangle(0, 0, w, h, 7.0f);
    g.setColour(juce::Colour(0xffdcdcdc));
    g.drawRoundedRectangle(0, 0, w, h, 7.0f, 1.0f);

    if (box.isEnabled())
    {
        // The arrow points down near the right edge, placed from the box size and not from the
        // button area passed in. In a box of 100 by 24 its corners are (90, 8), (79, 8) and (85,
        // 16). A disabled box has none.
        const int mid = height / 2;
        juce::Path arrow;
        arrow.addTriangle((float)(width - 10), (float)(mid - 4), (float)(width - 21), (float)(mid - 4),
                          (float)(width - 15), (float)(mid + 4));
        g.setColour(juce::Colour(0xff615f6a));
        g.fillPath(arrow);
    }
}

void OvrinLookAndFeel::drawLinearSliderBackground(juce::Graphics& g, int x, int y, int width, int height,
                                                  float, float, float, juce::Slider::SliderStyle style,
                                                  juce::Slider& slider)
{
    // The same reduced radius as in drawLinearSliderThumb(), so the track and the thumb keep their
    // proportions.
    const float r = (float)getSliderThumbRadius(slider) - 2.0f;
    const float v = (float)slider.getPositionOfValue(slider.getValue());
    const bool enabled = slider.isEnabled();
    const juce::uint8 alpha = enabled ? 0x3f : 0x21;
    const auto track = slider.findColour(juce::Slider::trackColourId);
    const auto blue = track.overlaidWith(juce::Colour((juce::uint8)0xb6, 0xd9, 0xff, alpha));
    const auto greyBlend = track.overlaidWith(juce::Colour((juce::uint8)0xd2, 0xd1, 0xd1, alpha));

    // Filled only in the vertical branch. For horizontal styles it stays empty, and the stroke at
    // the end draws nothing.
    juce::Path verticalTrack;
    if (isHorizontal(style))
    {
        // An optional property set on the slider by its owner, in the slider's own value units.
        // Missing, zero or negative means no threshold, so a limit at or below 0 cannot be shown.
        const double threshold = slider.getProperties().getWithDefault("threshold", -1.0);
        const float tp = threshold > 0.0 ? (float)slider.getPositionOfValue(threshold) : 0.0f;
        // The band reaches r beyond the track at both ends, so the thumb still lies over it at the
        // extremes. With x 10, width 200, height 30 and r 8, it runs from 2 to 218 across and from
        // 7.8 to 22.8 down.
        const float iy = (float)y + (float)height / 2.0f - 0.9f * r;
        const float ih = 2.0f * r - 1.0f;
        const juce::Rectangle<float> band((float)x - r, iy, (float)width + 2.0f * r, ih);

        if (!enabled)
            g.setColour(lightGrey);
        else
            g.setGradientFill(
                juce::ColourGradient(greyBlend, 0, iy, juce::Colour(0xffadadad), 0, iy + ih, false));
        g.fillRoundedRectangle(band, 6.0f);

        if (enabled)
        {
            g.setGradientFill(juce::ColourGradient(blue, 0, iy, juce::Colour(0xff52b6d9), 0, iy + ih, false));
            g.fillRoundedRectangle((float)x - r, iy, 2.0f * r, ih, 6.0f);
            // Used as a width starting at x, hence the r taken off. With x and r both 8 and the
            // value at 108, the blue is 100 wide and ends at 108.
            float filled = v - r;
            if (threshold > 0.0)
                filled = juce::jmin(filled, tp);
            g.fillRect((float)x, iy, filled, ih);
            if (threshold > 0.0 && v >= tp)
            {
                // Painted after the blue so that it covers any blue to the right of the threshold.
                // With x and r 8, the threshold at 80 and the value at 108, the blue runs from 8
                // to 88 and the orange then takes 80 to 108.
                const auto orange = track.overlaidWith(juce::Colour((juce::uint8)0xff, 0x39, 0x03, alpha));
                g.setGradientFill(
                    juce::ColourGradient(orange, 0, iy, juce::Colour(0xffff3903), 0, iy + ih, false));
                g.fillRect(tp, iy, v - tp, ih);
            }
        }

        if (threshold > 0.0)
        {
            // A dark line with a light one beside it looks like an engraved notch. It is drawn for
            // a disabled slider too, so the limit stays visible.
            g.setColour(grey);
            g.drawLine(tp, iy, tp, iy + ih, 1.0f);
            g.setColour(lightGrey);
            g.drawLine(tp + 1.0f, iy, tp + 1.0f, iy + ih, 1.0f);
        }
        g.setColour(juce::Colour(0xff8a8a8a));
        g.drawRoundedRectangle(band, 6.0f, 1.0f);
    }
    else
    {
        // The vertical track is r wide, centred, and extends r/2 past both ends. It has one colour
        // along its whole length, whatever the value or threshold.
        const float ix = (float)x + (float)width / 2.0f - r / 2.0f;
        g.setGradientFill(juce::ColourGradient(blue, ix, 0, juce::Colour(0xff52b6d9), ix + r, 0, false));
        verticalTrack.addRoundedRectangle(ix, (float)y - r / 2.0f, r, (float)height + r, 8.0f, 8.0f);
        g.fillPath(verticalTrack);
    }

    g.setColour(juce::Colour(0x4c000000));
    g.strokePath(verticalTrack, juce::PathStrokeType(0.5f));
}

// Draws a sphere for a single value, two pointers for a range, and both for the three-value
// styles, which is why only the first case returns early. Bar styles match no case and get no
// thumb. A disabled slider is grey and ignores focus, hover and press.
void OvrinLookAndFeel::drawLinearSliderThumb(juce::Graphics& g, int x, int y, int width, int height,
                                             float sliderPos, float minSliderPos, float maxSliderPos,
                                             juce::Slider::SliderStyle style, juce::Slider& slider)
{
    const float sliderRadius = (float)(getSliderThumbRadius(slider) - 2);
    const bool enabled = slider.isEnabled();
    auto knobColour = createBaseColour(
        enabled ? juce::Colour(0xff28bcf5) : lightGrey, slider.hasKeyboardFocus(false) && enabled,
        enabled && slider.isMouseOverOrDragging(), enabled && slider.isMouseButtonDown());
    const float outlineThickness = 0.3f;

    if (style == juce::Slider::LinearHorizontal || style == juce::Slider::LinearVertical)
    {
        float kx, ky;
        if (style == juce::Slider::LinearVertical)
        {
            kx = (float)x + (float)width * 0.5f;
            ky = sliderPos;
        }
        else
        {
            kx = sliderPos;
            ky = (float)y + (float)height * 0.5f;
        }
        drawGlassSphere(g, kx - sliderRadius, ky - sliderRadius, sliderRadius * 2.0f, knobColour,
                        outlineThickness);
        return;
    }

    if (style == juce::Slider::ThreeValueVertical)
        drawGlassSphere(g, (float)x + (float)width * 0.5f - sliderRadius, sliderPos - sliderRadius,
                        sliderRadius * 2.0f, knobColour, outlineThickness);
    else if (style == juce::Slider::ThreeValueHorizontal)
        drawGlassSphere(g, sliderPos - sliderRadius, (float)y + (float)height * 0.5f - sliderRadius,
                        sliderRadius * 2.0f, knobColour, outlineThickness);

    if (style == juce::Slider::TwoValueVertical || style == juce::Slider::ThreeValueVertical)
    {
        const float sr = juce::jmin(sliderRadius, (float)width * 0.4f);
        // The last argument turns an upward pointer clockwise by that many quarter turns, so the
        // minimum points right and the maximum left, each towards the track. The limits keep them
        // inside a narrow slider: at x 0, width 20 and radius 8 they start at 0 and 4, not at -6
        // and 10.
        drawGlassPointer(g, juce::jmax(0.0f, (float)x + (float)width * 0.5f - sliderRadius * 2.0f),
                         minSliderPos - sliderRadius, sliderRadius * 2.0f, knobColour, outlineThickness, 1);
        drawGlassPointer(
            g, juce::jmin((float)x + (float)width - sliderRadius * 2.0f, (float)x + (float)width * 0.5f),
            maxSliderPos - sr, sliderRadius * 2.0f, knobColour, outlineThickness, 3);
    }
    else if (style == juce::Slider::TwoValueHorizontal || style == juce::Slider::ThreeValueHorizontal)
    {
        const float sr = juce::jmin(sliderRadius, (float)height * 0.4f);
        drawGlassPointer(g, minSliderPos - sr,
                         juce::jmax(0.0f, (float)y + (float)height * 0.5f - sliderRadius * 2.0f),
                         sliderRadius * 2.0f, knobColour, outlineThickness, 2);
        drawGlassPointer(
            g, maxSliderPos - sliderRadius,
            juce::jmin((float)y + (float)height - sliderRadius * 2.0f, (float)y + (float)height * 0.5f),
            sliderRadius * 2.0f, knobColour, outlineThickness, 4);
    }
}

void OvrinLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                                        float sliderPosProportional, float rotaryStartAngle,
                                        float rotaryEndAngle, juce::Slider&)
{
    // The smaller half keeps the circle inside the area: 60 by 40 gives a radius of 18.
    const float radius = (float)(juce::jmin(width / 2, height / 2) - 2);
    const float cx = (float)x + (float)width * 0.5f;
    const float cy = (float)y + (float)height * 0.5f;
    const float angle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);

    juce::Path pointer;
    // The pointer is built around the origin, pointing up from half the radius to the rim, because
    // an angle of 0 means twelve o'clock. It must be rotated before it is moved to the centre, or
    // it would swing around the component's corner.
    pointer.addLineSegment(juce::Line<float>(0.0f, -0.5f * radius, 0.0f, -radius), 0.08f * 2.0f * radius);
    g.setColour(juce::Colours::white);
    g.fillPath(pointer, juce::AffineTransform::rotation(angle).translated(cx, cy));

    g.setColour(juce::Colour(0xb3000000));
    g.drawEllipse(cx - radius, cy - radius, 2.0f * radius, 2.0f * radius, 1.0f);
}

juce::Rectangle<int> OvrinLookAndFeel::getTooltipBounds(const juce::String& tipText,
                                                        juce::Point<int> screenPos, juce::Rectangle<int>)
{
    const auto layout = layoutTooltip(tipText, 400.0f);
    // Rounded up so that a fraction of a pixel does not squeeze the text. The extra 10 leaves 5 on
    // each side, and the bottom edge lands at the height of the mouse: text of 100 by 18 at (300,
    // 200) gives (305, 172, 110, 28).
    const int tw = juce::jmax(0, juce::roundToInt(std::ceil(layout.getWidth())));
    const int th = juce::jmax(0, juce::roundToInt(std::ceil(layout.getHeight())));
    return {screenPos.x + 5, screenPos.y - th - 10, tw + 10, th + 10};
}

void OvrinLookAndFeel::drawTooltip(juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.setGradientFill(
        juce::ColourGradient(juce::Colour(0xfff6fdff), 0, 0, juce::Colours::white, 0, (float)height, false));
    g.fillRect(0, 0, width, height);

    const auto colour = isColourSpecified(juce::TooltipWindow::textColourId)
                            ? findColour(juce::TooltipWindow::textColourId)
                            : juce::Colours::black;
    g.setColour(colour);
    g.setFont(juce::Font(tooltipFontHeight, juce::Font::plain));
    g.drawFittedText(text, 0, 0, width, height, juce::Justification::centred, 100);
}

void OvrinLookAndFeel::drawResizableWindowBorder(juce::Graphics& g, int w, int h,
                                                 const juce::BorderSize<int>&, juce::ResizableWindow&)
{
    g.setColour(juce::Colour(0xff6e6e6e));
    g.drawRect(0, 0, w, h, 1);
}

// Draws only the top and side lines, in the grey of MainWindow's own frame. The title text and
// icon passed in are not shown.
void OvrinLookAndFeel::drawDocumentWindowTitleBar(juce::DocumentWindow&, juce::Graphics& g, int w, int h, int,
                                                  int, const juce::Image*, bool)
{
    g.setColour(juce::Colour(0xff8a8a8a));
    g.drawLine(0.0f, 0.0f, (float)w, 0.0f);
    g.drawLine(0.0f, 0.0f, 0.0f, (float)h);
    g.drawLine((float)w, 0.0f, (float)w, (float)h);
}

// Returns a new button that the DocumentWindow takes over, or null for an unknown type. Each type
// has a file stem, and the mouse-over and pressed pictures add a suffix to it, so a new button
// style needs three files.
juce::Button* OvrinLookAndFeel::createDocumentWindowButton(int buttonType)
{
    const char* name = nullptr;
    const char* stem = nullptr;
    switch (buttonType)
    {
    case juce::DocumentWindow::minimiseButton:
        name = "Minimize Button Window";
        stem = "assets/img/window_button_min";
        break;
    case juce::DocumentWindow::maximiseButton:
        name = "Maximize Button Window";
        stem = "assets/img/window_button_max";
        break;
    case juce::DocumentWindow::closeButton:
        name = "Close Button Window";
        stem = "assets/img/window_button_cl";
        break;
    default:
        return nullptr;
    }

    auto* resources = ResourceManager::getInstance();
    const juce::String base(stem);
    const auto normal = resources->getImage(base + ".png");
    const auto over = resources->getImage(base + "_mouseover.png");
    const auto down = resources->getImage(base + "_mousedown.png");
    const juce::Colour clear(0x00ffffff);

    auto* button = new juce::ImageButton(name);
    // The transparent overlays leave the pictures untinted, and they are not rescaled with the
    // button. The final 0 is the alpha threshold for clicks, which makes the whole rectangle
    // respond, transparent parts included.
    button->setImages(true, false, false, normal, 1.0f, clear, over, 1.0f, clear, down, 1.0f, clear, 0.0f);
    return button;
}

void OvrinLookAndFeel::positionDocumentWindowButtons(juce::DocumentWindow&, int, int titleBarY, int, int,
                                                     juce::Button* minimiseButton,
                                                     juce::Button* maximiseButton, juce::Button* closeButton,
                                                     bool)
{
    // Places the buttons at the left end whatever side was asked for; a button the window does not
    // have is null. The rectangles overlap, close covering x 5 to 44, minimise 30 to 60 and
    // maximise 50 to 82, so changing one also changes which button takes the mouse in the shared
    // strips.
    const int y = titleBarY - 1;
    if (closeButton != nullptr)
        closeButton->setBounds(5, y, 39, 20);
    if (minimiseButton != nullptr)
        minimiseButton->setBounds(30, y, 30, 20);
    if (maximiseButton != nullptr)
        maximiseButton->setBounds(50, y, 32, 20);
}

void OvrinLookAndFeel::drawTabButton(juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver,
                                     bool isMouseDown)
{
    // Calls the V2 drawing by name, which bypasses the V3 tab style.
    juce::LookAndFeel_V2::drawTabButton(button, g, isMouseOver, isMouseDown);
}

juce::Label* CompositeBoxLookAndFeel::createComboBoxTextBox(juce::ComboBox&)
{
    // A plain label without name or text; the combo box takes ownership of it.
    return new juce::Label();
}
