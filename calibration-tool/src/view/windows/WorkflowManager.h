#pragma once

#include "utils/singleton/OvrinSingleton.h"
#include "view/windows/WorkPage.h"

#include <boost/signals2/signal.hpp>

#include <functional>
#include <memory>
#include <vector>

class ProgressWindow;

/**
    Leads the user through the workflow pages: owns the ordered pages, shows the current one in the
    content area, keeps the step panel in step, locks navigation while DSP jobs run, unlocks steps as
    work gets done and tells the help view which help page belongs to the page shown. Message thread
    only (the DSP pool's busy and idle signals arrive there too).
*/
class WorkflowManager : public Ovrin::Singleton<WorkflowManager>
{
public:
    ~WorkflowManager() override;

    /** Emitted on every page switch with the row of the step panel now current. */
    boost::signals2::signal<void(int)> currentStepChanged;
    /** Emitted when a page was added, with the number of rows (pages and their sub-steps). */
    boost::signals2::signal<void(int)> stepCountChanged;

    /** The step panel, the area the pages are shown in and the receiver of GoToURLMessage; none is
        owned. */
    void setStepPanel(ProgressWindow* panel) { stepPanel = panel; }
    void setContentArea(juce::Component* area) { contentArea = area; }
    void setHelpWindow(juce::MessageListener* window) { helpWindow = window; }
    ProgressWindow* getStepPanel() const { return stepPanel; }

    /** Takes ownership of page and appends it, with its step. */
    void addPage(WorkPage* page);

    /** Shows page index, or with subStep the sub-step (index - current) of the current page. One
        action of the user: the device starts that leaving and showing pages make fail once and
        give one box (AudioManager::StartAttempts), after the page is shown. */
    void goToPage(int index, bool subStep);

    /** Enables (after all DSP jobs ended) or disables (while one runs) the steps, the project buttons
        and every page's Back and Proceed. */
    void enableNavigation(bool enabled);

    /** The content area's new size. */
    void contentResized(int width, int height);

    /** Disables every step and Proceed button, then enables the first step(s). */
    void resetSteps();

    /** Enables every step up to and including the first page of exactly class PageType and the
        Proceed buttons of those pages; returns its index, or the page count when there is none. */
    template <typename PageType> int unlockThrough() { return unlockThroughIndex(indexOfPage<PageType>()); }

    /** The index of the first page of exactly class PageType; the page count when there is none. */
    template <typename PageType> int indexOfPage() const
    {
        for (size_t i = 0; i < pages.size(); ++i)
        {
            const auto& page = *pages[i];
            if (typeid(page) == typeid(PageType))
                return (int)i;
        }
        return getNumPages();
    }

    /** Enables every step up to and including index and the Proceed buttons of those pages; returns
        index, or the page count when index is not a page. */
    int unlockThroughPage(int index) { return unlockThroughIndex(index); }

    /** unlockThrough the filter-design page; run when the processing of a measurement has finished. */
    unsigned unlockFilterDesign();

    /** Proceed of the current page: the next page or sub-step; on the last page, quit (asking first
        when the project has unsaved changes). */
    void proceed();
    /** Back of the current page. */
    void back();

    int getNumPages() const { return (int)pages.size(); }
    WorkPage* getPage(int index) const;
    /** Index of the current page; -1 before the first page was shown. */
    int getCurrentPageIndex() const { return currentPage; }
    WorkPage* getVisiblePage() const { return visiblePage; }

    /** The row of the last step: that of the filter-design page when the current device cannot hold
        filter sets or there is no export step, else that of the export page; follows the real page
        list. */
    int getLastRow() const;

    /** How the application quits from the last page (tests replace it). */
    std::function<void()> quitHandler;

    /** Tells whether the workflow ends before the export page; set by the page set-up. */
    bool noExportStep = false;
    /** Only the first step is unlocked by resetSteps. */
    bool simplifiedWorkflow = false;

private:
    friend class Ovrin::Singleton<WorkflowManager>;
    WorkflowManager();

    int unlockThroughIndex(int index);
    bool isStepReachable(int index) const;
    int rowOfPage(int index) const;
    void showPage(WorkPage* target);

    ProgressWindow* stepPanel = nullptr;
    juce::Component* contentArea = nullptr;
    juce::MessageListener* helpWindow = nullptr;
    std::vector<std::unique_ptr<WorkPage>> pages;
    WorkPage* visiblePage = nullptr;
    int currentPage = -1;
    bool forwardSubStep = false;
    int forwardIndex = 0;
    bool backwardSubStep = false;
    int backwardIndex = 0;
    boost::signals2::scoped_connection busyConnection, idleConnection;
};
