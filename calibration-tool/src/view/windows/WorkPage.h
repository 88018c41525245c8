#pragma once

#include "view/windows/PageContent.h"

#include <boost/signals2/connection.hpp>

#include <memory>
#include <vector>

/**
    Base of the workflow pages. A page is not a component itself: it owns its frame (PageContent),
    builds its page component lazily the first time it is shown with a non-empty size, and is told
    when it becomes visible or is replaced. Message thread only.
*/
class WorkPage : public juce::MouseListener
{
public:
    /** Builds the frame and follows the DSP pool: setBusy (true) while jobs run. */
    WorkPage();
    ~WorkPage() override;

    /** Places the page component inside the frame. */
    virtual void layoutContent() = 0;
    /** Builds the page component; called at most once. */
    virtual void createContent() = 0;
    /** The page has become the visible page. */
    virtual void activate() = 0;
    /** Another page replaces it. */
    virtual void deactivate() = 0;
    /** A project was loaded while this page is current. */
    virtual void refreshFromDocument() {}
    /** Enables or disables the page's Proceed button. */
    virtual void setProceedEnabled(bool enabled);
    /** DSP jobs started (true) or all ended (false). */
    virtual void setBusy(bool) {}

    void setIcon(const juce::Image& icon);
    const juce::Image& getIcon() const { return icon; }

    /** The help page of this page: the translation of "Halvex_" + name when there is one, else the
        translation of the name. */
    juce::String getHelpPage() const;

    PageContent* getContent() const { return content.get(); }

    std::vector<std::unique_ptr<WorkPage>> subPages;
    juce::String name;
    juce::String helpFile;
    /** The page that exports filters to the device: the workflow ends before it when the device
        cannot hold filter sets. */
    bool exportStep = false;
    /** The filter-design page, unlocked when the processing of a measurement has finished. */
    bool filterDesignStep = false;
    /** The measurements page, the furthest step a project without measurements unlocks. */
    bool measurementsStep = false;
    bool contentCreated = false;
    int contentWidth = 0;
    int contentHeight = 0;

private:
    std::unique_ptr<PageContent> content;
    juce::Image icon;
    boost::signals2::scoped_connection busyConnection, idleConnection;

    JUCE_DECLARE_NON_COPYABLE(WorkPage)
};

/** A page whose page component is a plain component of type C, laid out over the frame's page area. */
template <typename C> class SimpleWorkPage : public WorkPage
{
public:
    void createContent() override
    {
        component = new C();
        getContent()->setPageComponent(component);
    }
    void layoutContent() override { getContent()->resized(); }
    void activate() override {}
    void deactivate() override {}

protected:
    C* component = nullptr; // owned by the frame
};
