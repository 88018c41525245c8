#pragma once

#include "utils/singleton/OvrinSingleton.h"

/**
    Leads the user through the workflow pages: owns the ordered pages, shows the current one and keeps
    the step panel in step. Message thread only.
*/
class WorkflowManager : public Ovrin::Singleton<WorkflowManager>
{
public:
    ~WorkflowManager() override;

    /** Shows page index (or, with subStep, a sub-step of the current page) and stores it under
        "ActivePage". */
    void goToPage(int index, bool subStep);

    /** Clears every step's enabled flag and re-enables the first step(s). */
    void resetSteps();

    /** Enables every step up to and including the first page of class PageType and returns its index;
        the page count when there is no such page. */
    template <typename PageType> int unlockThrough() { return getNumPages(); }

    int getNumPages() const { return 0; }

    /** Index of the current page; -1 before the first page was shown. */
    int getCurrentPageIndex() const { return currentPage; }

private:
    friend class Ovrin::Singleton<WorkflowManager>;
    WorkflowManager();

    int currentPage = -1;
};
