/*
 * Ties the workflow's page events to a LevelsPageComponent created in createContent and owned by
 * the frame. activate and refreshFromDocument both lead to the panel's refreshChannelMap, and
 * deactivate silences its test signals. These three can meet a null panel, so each tests it before
 * use.
 */
#include "view/pages/LevelsPage.h"

#include "utils/features/FeatureHolder.h"
#include "view/components/TaskBarComponent.h"
#include "view/pages/LevelsPageComponent.h"
#include "view/windows/WorkflowManager.h"

namespace
{
bool simplifiedWorkflow()
{
    return (bool)FeatureHolder::get("96fcd0706d2dc829", false);
}

juce::String levelsHint()
{
    return juce::translate("OLI01");
}
} // namespace

void LevelsPage::createContent()
{
    auto* workflow = WorkflowManager::getInstance();
    const int index = workflow->indexOfPage<LevelsPage>();
    // An index at or past the page count means the page is not listed, which the panel is told as
    // -1.
    panel = new LevelsPageComponent(index < workflow->getNumPages() ? index : -1);
    getContent()->setPageComponent(panel);
    panel->setVisible(true);
    getContent()->resized();
}

void LevelsPage::activate()
{
    if (panel == nullptr)
        return;
    if (simplifiedWorkflow())
        showTimedMessage(levelsHint(), 10000);
    panel->refreshChannelMap(false);
}

void LevelsPage::refreshFromDocument()
{
    if (panel != nullptr)
        panel->refreshChannelMap(true);
}

void LevelsPage::deactivate()
{
    if (simplifiedWorkflow())
        hideTimedMessage(levelsHint());
    if (panel != nullptr)
        if (auto* maps = panel->getChannelMaps(); maps != nullptr && maps->areRowsBuilt())
            maps->stopAllTestSignals();
}
