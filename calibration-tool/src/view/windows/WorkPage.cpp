/*
 * Ties a page to the DSP job signals for as long as it lives, cutting them before its sub pages
 * and frame go, and passes button and icon changes on to the frame.
 */
#include "view/windows/WorkPage.h"

#include "dsp/jobs/DspJobManager.h"

WorkPage::WorkPage() : content(std::make_unique<PageContent>())
{
    auto* jobs = DspJobManager::getInstance();
    busyConnection = jobs->busySignal.connect([this] { setBusy(true); });
    idleConnection = jobs->idleSignal.connect([this] { setBusy(false); });
}

WorkPage::~WorkPage()
{
    busyConnection.disconnect();
    idleConnection.disconnect();
    subPages.clear();
    content.reset();
}

void WorkPage::setProceedEnabled(bool enabled)
{
    content->proceedButton.setEnabled(enabled);
}

void WorkPage::setIcon(const juce::Image& newIcon)
{
    icon = newIcon;
    content->setIcon(newIcon);
}

juce::String WorkPage::getHelpPage() const
{
    // juce::translate hands back the key itself when there is no entry for it, so an unchanged
    // string means no translation.
    const juce::String key = "Halvex_" + name;
    const auto translated = juce::translate(key);
    if (translated != key)
        return translated;
    return juce::translate(name);
}
