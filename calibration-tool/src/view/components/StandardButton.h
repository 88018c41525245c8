#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The push button of the workflow frame (Proceed, Back, Advanced), the step panel and several pages:
    a grey gradient with a double outline, an optional image left of its centred text. Owners may
    change the colours and images after construction. Message thread only.
*/
class StandardButton : public juce::Button
{
public:
    /** text is both the caption and the component name. */
    explicit StandardButton(const juce::String& text);
    ~StandardButton() override;

    /** Repaints, then enables or disables the button as juce::Component::setEnabled does. */
    virtual void setEnabled(bool shouldBeEnabled);

    /** Sets the three images (any may be null) and marks the button as having images. */
    void setImages(const juce::Image& normal, const juce::Image& over, const juce::Image& disabled);

    juce::Colour normalTop{0xfffafafa}, normalBottom{0xffbec1c8};
    juce::Colour overTop{0xffffffff}, overBottom{0xffdcdcdc};
    juce::Colour pressedTop{0xffbec1c8}, pressedBottom{0xff999ea9};
    juce::Colour disabledTop{0xffe8e8e8}, disabledBottom{0xffbdc2c5};
    juce::Colour textNormal{0xff323a3f}, textOver{0xff323a3f}, textDisabled{0xff5c5c5c};
    juce::Colour outlineOuter{0xffffffff}, outlineInner{0xff636363};
    juce::Image normalImage, overImage, disabledImage;
    bool hasImages = false;
    int imageX = 0;
    int cornerSize = 3;
    int outlineThickness = 1;
    juce::String text;

    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

protected:
    void paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                     bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(StandardButton)
};
