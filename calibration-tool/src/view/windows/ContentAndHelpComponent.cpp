/*
 * Places a content area, a 12-pixel bar and a help view side by side with a stretchable layout. A
 * click on the bar flips its shown state, sets its position in the layout it was given and has the
 * parent lay out its children again. The setting "ShowHelp" hands the choice on to the next bar.
 */
#include "view/windows/ContentAndHelpComponent.h"

#include "utils/settings/SettingsManager.h"

ContentAndHelpComponent::ContentAndHelpComponent()
{
    setName("ContentAndHelpComponent");
}

ContentAndHelpComponent::~ContentAndHelpComponent()
{
    help.reset();
    bar.reset();
    content.reset();
}

void ContentAndHelpComponent::setChildren(juce::Component* contentArea, juce::Component* helpBar,
                                          juce::Component* helpView)
{
    content.reset(contentArea);
    bar.reset(helpBar);
    help.reset(helpView);
    addAndMakeVisible(contentArea);
    addAndMakeVisible(helpBar);
    addAndMakeVisible(helpView);
    layout.setItemLayout(0, -0.6, -1.0, -1.0);
    layout.setItemLayout(1, 12, 12, 12);
    layout.setItemLayout(2, 1, -0.4, 1);
}

void ContentAndHelpComponent::resized()
{
    // A resize can come before setChildren, when there is nothing to lay out.
    if (content == nullptr)
        return;
    juce::Component* children[] = {content.get(), bar.get(), help.get()};
    layout.layOutComponents(children, 3, 0, 0, getWidth(), getHeight(), false, true);
}

ContentAndHelpBar::ContentAndHelpBar(juce::StretchableLayoutManager* layoutManager, int index)
    : juce::StretchableLayoutResizerBar(layoutManager, index, true), layout(layoutManager), itemIndex(index),
      helpShown(SettingsManager::userSettings().getBoolValue("ShowHelp", true))
{
    setName("ContentAndHelpBar");
    // The bar has no parent during construction, so moveTo would return at once; the posted
    // command arrives later, from the message loop.
    postCommandMessage(helpShown ? 1 : 0);
}

ContentAndHelpBar::~ContentAndHelpBar()
{
    SettingsManager::userSettings().setValue("ShowHelp", helpShown);
}

void ContentAndHelpBar::moveTo(bool shown)
{
    auto* parent = getParentComponent();
    if (parent == nullptr)
        return;
    // In a parent 1000 wide, showing asks for 700, leaving 300 - 12 = 288 for the help; hiding
    // asks for 988. At 700 wide, the content's 60 % minimum gives 420 instead of 400.
    const int position = parent->getWidth() - (shown ? helpPanelSpace : getWidth());
    layout->setItemPosition(itemIndex, position);
    hasBeenMoved();
}

void ContentAndHelpBar::handleCommandMessage(int command)
{
    moveTo(command != 0);
}

void ContentAndHelpBar::mouseDown(const juce::MouseEvent&)
{
    helpShown = !helpShown;
    moveTo(helpShown);
    SettingsManager::userSettings().setValue("ShowHelp", helpShown);
}

void ContentAndHelpBar::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0x7fd3d3d3));
    juce::StretchableLayoutResizerBar::paint(g);
    g.setFont(juce::Font(13.0f, juce::Font::bold | juce::Font::italic));
    g.setColour(juce::Colour(0xff808080));
    // Maps a text point (x, y) to (13 - y, 4 + x), so the word reads downwards.
    g.addTransform(
        juce::AffineTransform::rotation(juce::MathConstants<float>::halfPi).translated(13.0f, 4.0f));
    g.drawText("HELP", 0, 0, 100, 15, juce::Justification::topLeft, false);
}
