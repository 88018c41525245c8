/*
 * Runs the workflow as a list of owned pages and moves the user through them. proceed and back
 * choose a target and goToPage does the move: it records the page index, has showPage swap the
 * frame in the content area, then brings the step panel, help window and button texts in line.
 * Page indexes and rows differ: a row also counts sub pages, and the last row, which depends on
 * the current device, is where Proceed turns into Exit. resetSteps locks the steps and
 * unlockThroughIndex opens them again, while the DSP busy and idle signals switch navigation off
 * and on.
 */
#include "view/windows/WorkflowManager.h"

#include "audio/AudioManager.h"
#include "dsp/jobs/DspJobManager.h"
#include "model/OvrinFileManager.h"
#include "utils/alerts/DialogService.h"
#include "utils/plugins/PluginCall.h"
#include "utils/settings/SettingsManager.h"
#include "view/windows/GoToURLMessage.h"
#include "view/windows/ProgressWindow.h"

#include <velumo_io/DeviceCapabilities.h>

WorkflowManager::WorkflowManager()
{
    quitHandler = []
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->quit();
    };
    auto* jobs = DspJobManager::getInstance();
    busyConnection = jobs->busySignal.connect([this] { enableNavigation(false); });
    idleConnection = jobs->idleSignal.connect([this] { enableNavigation(true); });
}

WorkflowManager::~WorkflowManager()
{
    // Both handlers call enableNavigation, which walks the pages, so they are cut off before the
    // pages are destroyed.
    busyConnection.disconnect();
    idleConnection.disconnect();
    if (contentArea != nullptr && visiblePage != nullptr)
        contentArea->removeChildComponent(visiblePage->getContent());
    pages.clear();
}

// Gives null for an index outside the list, negative ones included, so callers test the result
// instead of the range.
WorkPage* WorkflowManager::getPage(int index) const
{
    return juce::isPositiveAndBelow(index, (int)pages.size()) ? pages[(size_t)index].get() : nullptr;
}

bool WorkflowManager::isStepReachable(int index) const
{
    if (stepPanel == nullptr || !juce::isPositiveAndBelow(index, (int)stepPanel->steps.size()))
        return false;
    const auto& step = stepPanel->steps[(size_t)index];
    return step.enabled && !step.hidden;
}

// Takes ownership of page. Rows are recounted over the whole list, one for a page plus one for
// each of its sub pages, so subPages should be filled before the call: pages with 0, 2 and 0 sub
// pages give a total of 5.
void WorkflowManager::addPage(WorkPage* page)
{
    pages.emplace_back(page);
    int total = 0;
    for (size_t k = 0; k < pages.size(); ++k)
    {
        auto* content = pages[k]->getContent();
        content->backButton.setVisible(k != 0);
        content->proceedButton.setVisible(true);
        total += (int)pages[k]->subPages.size() + 1;
    }
    stepCountChanged(total);
    if (stepPanel != nullptr)
        stepPanel->addStep(page->name, page->getIcon());
}

// Adds up the rows of the pages before index: with 0, 2 and 0 sub pages, page 2 sits at row 1 + 3
// = 4, and the sub pages of page 1 take rows 2 and 3.
int WorkflowManager::rowOfPage(int index) const
{
    int row = 0;
    for (int k = 0; k < index && k < (int)pages.size(); ++k)
        row += (int)pages[(size_t)k]->subPages.size() + 1;
    return row;
}

int WorkflowManager::getLastRow() const
{
    if (pages.empty())
        return 0;

    bool endsBeforeExport = noExportStep;
    const auto device = AudioManager::getInstance()->getCurrentDevice();
    if (device.device != nullptr)
    {
        // The stored value is used unless it is -1; only then is the device itself asked. A result
        // of 0 lacks the filter slot bit and so ends the workflow before the export page.
        const auto capabilities = device.capabilities != -1
                                      ? (unsigned)device.capabilities
                                      : guardedPluginCall("getCapabilities", device.name, 0u,
                                                          [&] { return device.device->getCapabilities(); });
        if ((capabilities & velumo_io::Capability_kFilterSlots) == 0)
            endsBeforeExport = true;
    }

    // Export pages at the end of the list are dropped, but never page 0: of four pages with only
    // the last one flagged, last goes from 3 to 2.
    int last = (int)pages.size() - 1;
    if (endsBeforeExport)
        while (last > 0 && pages[(size_t)last]->exportStep)
            --last;
    return rowOfPage(last);
}

void WorkflowManager::showPage(WorkPage* target)
{
    if (target != visiblePage)
    {
        // The old page is told before visiblePage changes, and the new one is activated only after
        // its component is built and laid out. While the content area has no size, activate runs
        // without that component having been built here.
        if (visiblePage != nullptr)
            visiblePage->deactivate();
        visiblePage = target;
        const int width = contentArea != nullptr ? contentArea->getWidth() : 0;
        const int height = contentArea != nullptr ? contentArea->getHeight() : 0;
        target->contentWidth = width;
        target->contentHeight = height;
        if (width != 0 && height != 0)
        {
            target->getContent()->setBounds(0, 0, width, height);
            if (!target->contentCreated)
            {
                // The flag is set first, so a resize arriving while the component is being built
                // does not build it a second time.
                target->contentCreated = true;
                target->createContent();
            }
            target->layoutContent();
        }
        target->activate();
    }
    if (contentArea != nullptr)
    {
        // The frames belong to their pages and are only detached here, so a page can be shown
        // again later with its component intact.
        contentArea->removeAllChildren();
        contentArea->addAndMakeVisible(target->getContent());
    }
}

void WorkflowManager::goToPage(int index, bool subStep)
{
    // Going to a page is one action: the pages it leaves and shows start the device once between
    // them, and a start that fails gives one box, once the page is shown.
    const AudioManager::StartAttempts startAttempts;
    juce::MouseCursor::showWaitCursor();

    WorkPage* target = nullptr;
    int offset = 0;
    if (subStep)
    {
        // For a sub step, index is currentPage plus the position in subPages: with currentPage 2,
        // an index of 3 gives offset 1, the second sub page. currentPage stays on the parent.
        offset = index - currentPage;
        auto* parent = getPage(currentPage);
        if (parent != nullptr && juce::isPositiveAndBelow(offset, (int)parent->subPages.size()))
            target = parent->subPages[(size_t)offset].get();
    }
    else
    {
        target = getPage(index);
        if (target != nullptr)
            currentPage = index;
    }
    // An index without a page leaves currentPage and the visible page as they were; the wait
    // cursor still has to be taken down on this way out.
    if (target == nullptr)
    {
        juce::MouseCursor::hideWaitCursor();
        return;
    }

    SettingsManager::userSettings().setValue("ActivePage", currentPage);
    showPage(target);

    auto* content = target->getContent();
    const int numPages = (int)pages.size();
    if (currentPage < numPages - 1 && currentPage >= -1)
    {
        // A next step that has no row in the panel counts as open. This only enables: when the
        // next step is locked, the button keeps its state.
        if (stepPanel == nullptr || currentPage + 1 >= (int)stepPanel->steps.size() ||
            isStepReachable(currentPage + 1))
            content->proceedButton.setEnabled(true);
        if (currentPage != 0)
            content->backButton.setEnabled(true);
    }

    if (stepPanel != nullptr)
    {
        stepPanel->clearSubSteps();
        if (auto* page = getPage(currentPage))
            for (auto& sub : page->subPages)
                stepPanel->addSubStep(sub->name, sub->getIcon());
        stepPanel->currentStep = currentPage;
        stepPanel->selectedSubStep = offset;
        stepPanel->subStepSelected = subStep;
        stepPanel->currentRowTop = currentPage * ProgressWindow::rowHeight + ProgressWindow::firstRowTop;
        stepPanel->highlightCurrent = true;
        stepPanel->renderSteps();
    }

    if (auto* page = getPage(currentPage))
    {
        const auto help = page->getHelpPage();
        if (help.isNotEmpty() && helpWindow != nullptr)
            helpWindow->postMessage(new GoToURLMessage(help));
    }

    // A sub page lies one row below its parent, plus its offset: parent row 1 and offset 1 give
    // row 3. For a main page both additions are 0.
    const int row = rowOfPage(currentPage) + (subStep ? 1 : 0) + offset;
    if (row == getLastRow())
    {
        // The text doubles as state: enableNavigation compares it with "Exit", so the two places
        // must change together.
        content->proceedButton.setButtonText("Exit");
        content->proceedButton.setEnabled(true);
    }
    else
    {
        content->proceedButton.setButtonText("Proceed");
    }

    currentStepChanged(row);
    juce::MouseCursor::hideWaitCursor();
}

void WorkflowManager::enableNavigation(bool enabled)
{
    if (stepPanel != nullptr)
    {
        stepPanel->setEnabled(enabled);
        stepPanel->setProjectButtonsEnabled(enabled);
    }
    const int numPages = (int)pages.size();
    for (int k = 0; k < numPages; ++k)
    {
        auto* content = pages[(size_t)k]->getContent();
        if (!enabled)
        {
            content->proceedButton.setEnabled(false);
            content->backButton.setEnabled(false);
            continue;
        }
        const int numSteps = stepPanel != nullptr ? (int)stepPanel->steps.size() : 0;
        // The Exit text covers a page that ends the workflow in front of a locked export step: its
        // next step is not reachable, yet its button must work again once the jobs have ended.
        if (k + 1 >= numSteps || isStepReachable(k + 1) || content->proceedButton.getButtonText() == "Exit")
            content->proceedButton.setEnabled(true);
        if (k > 0 && (k - 1 >= numSteps || isStepReachable(k - 1)))
            content->backButton.setEnabled(true);
    }
}

void WorkflowManager::contentResized(int width, int height)
{
    auto* page = getPage(currentPage);
    if (page == nullptr)
        return;
    page->contentWidth = width;
    page->contentHeight = height;
    if (width != 0 && height != 0)
    {
        page->getContent()->setBounds(0, 0, width, height);
        if (!page->contentCreated)
        {
            page->contentCreated = true;
            page->createContent();
        }
        page->layoutContent();
    }
}

void WorkflowManager::resetSteps()
{
    for (auto& page : pages)
        page->setProceedEnabled(false);
    if (stepPanel == nullptr)
        return;
    for (auto& step : stepPanel->steps)
        step.enabled = false;
    // The simplified workflow starts with one open step, the other with two; later steps wait for
    // unlockThroughIndex. Hidden flags are left alone.
    const size_t first = simplifiedWorkflow ? 1 : 2;
    for (size_t i = 0; i < first && i < stepPanel->steps.size(); ++i)
        stepPanel->steps[i].enabled = true;
    stepPanel->renderSteps();
}

// Opens the steps and Proceed buttons up to and including index. An index past the end unlocks
// nothing and returns the page count, the same value unlockFilterDesign gives when no page is
// flagged. A hidden step stays unreachable, as only its enabled flag is set.
int WorkflowManager::unlockThroughIndex(int index)
{
    if (index >= (int)pages.size())
        return (int)pages.size();
    if (stepPanel != nullptr)
    {
        for (int i = 0; i <= index && i < (int)stepPanel->steps.size(); ++i)
            stepPanel->steps[(size_t)i].enabled = true;
        stepPanel->renderSteps();
    }
    for (int i = 0; i <= index; ++i)
        pages[(size_t)i]->setProceedEnabled(true);
    return index;
}

unsigned WorkflowManager::unlockFilterDesign()
{
    for (size_t i = 0; i < pages.size(); ++i)
        if (pages[i]->filterDesignStep)
            return (unsigned)unlockThroughIndex((int)i);
    return (unsigned)pages.size();
}

void WorkflowManager::proceed()
{
    const int numPages = (int)pages.size();
    int c = currentPage;
    // Moves on only while a page follows and this one is not the last row. With a device that has
    // no filter slots, the page in front of the export page therefore goes on to the quit branch
    // below.
    if (c < numPages - 1 && getLastRow() != rowOfPage(juce::jmax(c, 0)))
    {
        c = juce::jmax(c, 0);
        currentPage = c;
        const int n = (int)pages[(size_t)c]->subPages.size();
        if (n > 0)
        {
            // With two sub pages, successive calls give k = 0 and k = 1, which show them, then k =
            // 2, which falls through to the next main page and clears forwardSubStep.
            const int k = forwardSubStep ? forwardIndex + 1 : 0;
            forwardIndex = k;
            if (k < n)
            {
                forwardSubStep = true;
                goToPage(c + k, true);
                return;
            }
        }
        forwardSubStep = false;
        goToPage(c + 1, false);
        return;
    }

    auto document = ovrin::OvrinFileManager::getInstance()->getCurrentDocument();
    if (document == nullptr)
        return;
    if (document->isModified() &&
        !utility::dialogService().showOkCancelBox(
            juce::MessageBoxIconType::InfoIcon, "Quit application",
            "Your changes will be lost if you leave application without saving the project!"))
        return;
    if (quitHandler)
        quitHandler();
}

void WorkflowManager::back()
{
    if (currentPage <= 0)
        return;
    currentPage = juce::jmax(currentPage - 1, 0);
    auto* page = pages[(size_t)currentPage].get();
    const int n = (int)page->subPages.size();
    if (n == 0)
    {
        backwardSubStep = false;
        goToPage(currentPage, false);
        return;
    }
    if (!backwardSubStep)
    {
        // A page entered from behind opens at its last sub page: with n = 3, backwardIndex is 2
        // and goToPage is given currentPage + 2.
        backwardSubStep = true;
        backwardIndex = n - 1;
        goToPage(currentPage + backwardIndex, true);
    }
    else if (backwardIndex > 0)
    {
        --backwardIndex;
        goToPage(currentPage + backwardIndex, true);
    }
    else
    {
        backwardSubStep = false;
        goToPage(currentPage, false);
    }
}
