/*
 * Creates the contents of the workflow pages and passes page events on to them. Each panel is
 * built in createContent, told its page position and handed to the frame, while the page keeps a
 * plain pointer. Activating the sound or microphone page stops playback.
 */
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

namespace
{
/** The page's position in the workflow; -1 when it is not listed. */
template <typename Page> int pagePosition()
{
    // An index at or beyond the page count means the page is not listed, hence the mapping to -1.
    auto* workflow = WorkflowManager::getInstance();
    const int index = workflow->indexOfPage<Page>();
    return index < workflow->getNumPages() ? index : -1;
}
} // namespace

void SoundCardPage::createContent()
{
    juce::Component* component = nullptr;
    // Exactly one of the two pointers is set here; the other stays null, which is why setBusy
    // checks both.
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
    // The page can be activated before its content exists, so there may be no list to refresh yet.
    if (panel != nullptr)
        panel->refreshDevices(false);
}

void InputsPage::setBusy(bool busy)
{
    if (panel != nullptr)
        panel->setEnabled(!busy);
}
