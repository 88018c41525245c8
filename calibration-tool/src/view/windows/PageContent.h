#pragma once

#include "utils/binding/ButtonListenerHandler.h"
#include "view/components/StandardButton.h"

#include <memory>

/**
    The frame of a workflow page: the page component, an optional advanced panel above the buttons, an
    optional corner control, and the "Proceed", "Back" and "Advanced" buttons. Owns all its children.
    Message thread only.
*/
class PageContent : public juce::Component, public utility::ButtonListenerHandler
{
public:
    PageContent();
    ~PageContent() override;

    void onProceed();
    void onBack();
    void onAdvanced();

    /** Sets (and owns) the page component; null removes it. */
    void setPageComponent(juce::Component* component);
    juce::Component* getPageComponent() const { return pageComponent; }
    /** Sets (and owns) the advanced panel; hidden until "Advanced" is clicked. */
    void setAdvancedPanel(juce::Component* panel);
    juce::Component* getAdvancedPanel() const { return advancedPanel; }
    /** Sets (and owns) the control at the top right. */
    void setCornerControl(juce::Component* control);

    void setIcon(const juce::Image& image);

    StandardButton proceedButton{"Proceed"};
    StandardButton backButton{"Back"};
    StandardButton advancedButton{"Advanced"};

    juce::String title;
    juce::Image icon;
    bool iconSet = false;
    int iconHeight = 0;
    int iconWidth = 0;

    // Presentation attributes for the pages' own use.
    juce::Colour backgroundColour{0xffffffff}, accentColour{0xffed9206}, panelColour{0xffe3e9f1},
        titleColour{0xff547fa5};
    juce::String busyText{"Rendering curves, wait ..."};
    bool showBusyText = false;
    juce::DropShadow dropShadow{juce::Colour(0x7f000000), 3, {3, 3}};

    static constexpr int titleLineY = 18, marginLeft = 20, marginTop = 20, marginRight = 20,
                         marginBottom = 20;
    static constexpr int cornerWidth = 70, cornerHeight = 20, backWidth = 90, backHeight = 26,
                         proceedWidth = 90, proceedHeight = 26, advancedWidth = 70, advancedHeight = 25,
                         gap = 5;

    void resized() override;
    void paint(juce::Graphics&) override {}

private:
    juce::Component* pageComponent = nullptr;
    juce::Component* advancedPanel = nullptr;
    juce::Component* cornerControl = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PageContent)
};
