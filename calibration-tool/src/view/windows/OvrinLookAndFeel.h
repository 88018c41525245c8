#pragma once

#include "utils/messaging/ExecuteFunctionMessageHandler.h"

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The application's look and feel, installed as the desktop's default for the whole run: buttons,
    toggle buttons, combo boxes, sliders, tooltips and the main window's frame in the program's style;
    the default sans-serif font is served as "Arial". It can run functions on the message thread;
    delayed ones still pending run when it is destroyed. Message thread only.
*/
class OvrinLookAndFeel : public juce::LookAndFeel_V3, public utility::ExecuteFunctionMessageHandler
{
public:
    OvrinLookAndFeel();
    ~OvrinLookAndFeel() override;

    juce::Typeface::Ptr getTypefaceForFont(const juce::Font& font) override;

    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool isMouseOverButton, bool isButtonDown) override;
    void drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool isMouseOverButton,
                          bool isButtonDown) override;
    void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox& box) override;
    void drawLinearSliderBackground(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                    float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                    juce::Slider& slider) override;
    void drawLinearSliderThumb(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                               float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                               juce::Slider& slider) override;
    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
    juce::Rectangle<int> getTooltipBounds(const juce::String& tipText, juce::Point<int> screenPos,
                                          juce::Rectangle<int> parentArea) override;
    void drawTooltip(juce::Graphics& g, const juce::String& text, int width, int height) override;
    void drawResizableWindowBorder(juce::Graphics& g, int w, int h, const juce::BorderSize<int>& border,
                                   juce::ResizableWindow& window) override;
    void drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                    int titleSpaceX, int titleSpaceW, const juce::Image* icon,
                                    bool drawTitleTextOnLeft) override;
    juce::Button* createDocumentWindowButton(int buttonType) override;
    void positionDocumentWindowButtons(juce::DocumentWindow& window, int titleBarX, int titleBarY,
                                       int titleBarW, int titleBarH, juce::Button* minimiseButton,
                                       juce::Button* maximiseButton, juce::Button* closeButton,
                                       bool positionTitleBarButtonsOnLeft) override;
    void drawTabButton(juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver,
                       bool isMouseDown) override;

    /** The installed face that serves "Arial": Arial, else Liberation Sans; empty when neither is. */
    static juce::String getArialTypefaceName();

    /** Tick-box size of a toggle button of the given height. */
    static int getTickSize(int buttonHeight) { return juce::jmin(buttonHeight - 8, 20); }
    /** Text font height of a toggle button of the given height. */
    static float getToggleFontHeight(int buttonHeight)
    {
        return juce::jmin(0.6f * (float)buttonHeight, 16.0f);
    }

private:
    JUCE_DECLARE_NON_COPYABLE(OvrinLookAndFeel)
};

/** The look and feel whose combo boxes show no text box of their own (an empty label). */
class CompositeBoxLookAndFeel : public OvrinLookAndFeel
{
public:
    CompositeBoxLookAndFeel() = default;

    juce::Label* createComboBoxTextBox(juce::ComboBox& box) override;
};
