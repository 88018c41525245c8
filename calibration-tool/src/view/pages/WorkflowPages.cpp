#include "view/pages/WorkflowPages.h"

#include "audio/AudioManager.h"
#include "utils/features/FeatureHolder.h"
#include "view/pages/InputsPageComponent.h"
#include "view/pages/SoundSetupComponent.h"
#include "view/pages/SoundSetupComponentKivo.h"
#include "view/windows/WorkflowManager.h"

void BodyPage::createContent()
{
    body = new PageBody();
    body->title = name;
    getContent()->setPageComponent(body);
}

GraphPage::~GraphPage()
{
    for (auto& button : buttons)
    {
        buttonHandler.remove(button.get());
        if (auto* parent = button->getParentComponent())
            parent->removeChildComponent(button.get());
    }
}

StandardButton* GraphPage::createButton(const juce::String& text)
{
    buttons.push_back(std::make_unique<StandardButton>(text));
    auto* button = buttons.back().get();
    getContent()->addChildComponent(button);
    return button;
}

StandardButton* GraphPage::findButton(const juce::String& text) const
{
    for (const auto& button : buttons)
        if (button->getButtonText() == text)
            return button.get();
    return nullptr;
}

void GraphPage::layoutContent()
{
    BodyPage::layoutContent();
    auto* content = getContent();
    // The row of visible buttons sits above the Back and Proceed buttons, left to right.
    int x = PageContent::marginLeft + PageContent::backWidth + buttonGap;
    const int y = content->getHeight() - PageContent::marginBottom - PageContent::proceedHeight;
    for (const auto& button : buttons)
    {
        if (!button->isVisible())
            continue;
        const int width = juce::jmax(90, juce::Font(14.0f).getStringWidth(button->getButtonText()) + 24);
        button->setBounds(x, y, width, PageContent::proceedHeight);
        x += width + buttonGap;
    }
}

namespace
{
/** The page's position in the workflow; -1 when it is not listed. */
template <typename Page> int pagePosition()
{
    auto* workflow = WorkflowManager::getInstance();
    const int index = workflow->indexOfPage<Page>();
    return index < workflow->getNumPages() ? index : -1;
}
} // namespace

void SoundCardPage::createContent()
{
    juce::Component* component = nullptr;
    if ((bool)FeatureHolder::get("ed5bf4821dc33c06", false))
        component = singleDevicePanel = new SoundSetupComponentKivo(pagePosition<SoundCardPage>());
    else
        component = panel = new SoundSetupComponent(pagePosition<SoundCardPage>());
    getContent()->setPageComponent(component);
    component->setVisible(true);
    getContent()->resized();
}

void SoundCardPage::activate()
{
    AudioManager::getInstance()->stopCurrentDevice();
}

void SoundCardPage::setBusy(bool busy)
{
    if (panel != nullptr)
        panel->setEnabled(!busy);
    if (singleDevicePanel != nullptr)
        singleDevicePanel->setEnabled(!busy);
}

void InputsPage::createContent()
{
    panel = new InputsPageComponent(pagePosition<InputsPage>());
    getContent()->setPageComponent(panel);
    panel->setVisible(true);
    getContent()->resized();
}

void InputsPage::activate()
{
    AudioManager::getInstance()->stopCurrentDevice();
    if (panel != nullptr)
        panel->refreshDevices(false);
}

void InputsPage::setBusy(bool busy)
{
    if (panel != nullptr)
        panel->setEnabled(!busy);
}
