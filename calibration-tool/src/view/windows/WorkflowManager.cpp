#include "view/windows/WorkflowManager.h"

#include "utils/settings/SettingsManager.h"

WorkflowManager::WorkflowManager() = default;

WorkflowManager::~WorkflowManager() = default;

void WorkflowManager::goToPage(int index, bool subStep)
{
    if (!subStep)
        currentPage = index;
    SettingsManager::userSettings().setValue("ActivePage", currentPage);
}

void WorkflowManager::resetSteps() {}
