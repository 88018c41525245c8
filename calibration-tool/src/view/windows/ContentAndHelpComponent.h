#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/**
    The page area: the content area, the "HELP" bar and the help view side by side. The content keeps
    at least 60 % of the width, the help view at most 40 %. Owns its three children. Message thread.
*/
class ContentAndHelpComponent : public juce::Component
{
public:
    ContentAndHelpComponent();
    ~ContentAndHelpComponent() override;

    /** Takes ownership of the three children, in layout order, and sets the item limits. */
    void setChildren(juce::Component* content, juce::Component* bar, juce::Component* help);

    juce::StretchableLayoutManager& getLayout() { return layout; }

    void resized() override;

private:
    juce::StretchableLayoutManager layout;
    std::unique_ptr<juce::Component> content, bar, help;
};

/**
    The thin vertical bar between the page and the help view: a click shows or hides the help view
    (which then is 288 pixels wide where the limits allow); it cannot be dragged. The choice is kept
    in the setting "ShowHelp". Message thread.
*/
class ContentAndHelpBar : public juce::StretchableLayoutResizerBar
{
public:
    /** Reads "ShowHelp" (default true) and posts its first placement. */
    ContentAndHelpBar(juce::StretchableLayoutManager* layout, int itemIndex);
    /** Writes "ShowHelp". */
    ~ContentAndHelpBar() override;

    bool isHelpShown() const { return helpShown; }

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent&) override {}
    void paint(juce::Graphics& g) override;
    void handleCommandMessage(int command) override;

    static constexpr int helpPanelSpace = 300;

private:
    void moveTo(bool shown);

    juce::StretchableLayoutManager* layout;
    const int itemIndex;
    bool helpShown;
};
