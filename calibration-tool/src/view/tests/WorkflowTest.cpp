// The workflow: page set-up by features and device capability, navigation, locked and hidden
// steps, and the lock while a job runs on the DSP pool.

#include "audio/AudioManager.h"
#include "dsp/jobs/DspJobManager.h"
#include "dsp/measurement/VelumoDspManager.h"
#include "utils/settings/SettingsManager.h"
#include "view/pages/WorkflowPageSetup.h"
#include "view/pages/WorkflowPages.h"
#include "view/tests/ViewTestSupport.h"
#include "view/windows/ProgressWindow.h"
#include "view/windows/WorkflowManager.h"

#include <velumo_io/DeviceCapabilities.h>
#include <velumo_io/testing/FakeDevice.h>

#include <condition_variable>
#include <mutex>

namespace
{
using testsupport::runMessageLoopUntil;

/** The workflow of the main window without the window: step panel, content area and pages. */
class Workflow : public ViewTest
{
protected:
    // Connects the panel and the content area to the manager before the pages are created. The
    // pages depend on the current device's capabilities, so a test that needs a device has to make
    // it current before calling this.
    void build(const WorkflowFeatures& features)
    {
        panel = std::make_unique<ProgressWindow>(nullptr, false);
        panel->setBounds(0, 0, 200, 600);
        content.setBounds(0, 0, 780, 600);
        manager()->setStepPanel(panel.get());
        manager()->setContentArea(&content);
        createWorkflowPages(*manager(), features);
    }
    void TearDown() override
    {
        // The manager was given plain pointers to the panel and the content area, so it is dealt
        // with first, while both still exist; they are destroyed only with the fixture.
        WorkflowManager::getInstance(true);
        // The registry refers to devices by pointer and the fake ones are local to a test body, so
        // no entry may carry over into the next test.
        AudioManager::getInstance()->setDevices({});
        ViewTest::TearDown();
    }
    /** Makes device the registry's only and current device "Fake:Device". */
    static bool makeCurrent(velumo_io::testing::FakeDevice& device)
    {
        offerOnly(device);
        // The registry holds exactly one entry after the call above, hence index 0. Callers must
        // check the result, as the device may not have become current.
        return AudioManager::getInstance()->setCurrentDevice(0);
    }
    // Looked up on each use instead of stored, so the fixture keeps no pointer to the singleton
    // across its reset.
    static WorkflowManager* manager() { return WorkflowManager::getInstance(); }
    // Does not check the index: the page must exist and have its frame.
    PageContent& frame(int page) { return *manager()->getPage(page)->getContent(); }
    juce::StringArray pageNames()
    {
        juce::StringArray names;
        for (int i = 0; i < manager()->getNumPages(); ++i)
            names.add(manager()->getPage(i)->name);
        return names;
    }

    // Stays null until build() is called, so tests that skip it must not touch the panel.
    std::unique_ptr<ProgressWindow> panel;
    juce::Component content;
};

struct PageCase
{
    const char* name;
    WorkflowFeatures features;
    int capabilities; // of the current device; -1: no device
    const char* pages;
    // Index of the one step hidden in the panel; -1 matches no index and so means that none is
    // hidden.
    int hiddenStep;
    int exitPage; // the page whose Proceed reads "Exit"
    // Texts of the visible buttons on the graph page in their order, joined with commas.
    const char* graphButtons;
};

// Starts from the default features and applies one change, so that a table row names only what
// differs and can be written as a single expression.
WorkflowFeatures with(std::function<void(WorkflowFeatures&)> change)
{
    WorkflowFeatures f;
    change(f);
    return f;
}

// Page indices in the table count from 0 in this list, so Filter Design is 4 and Export is 5.
const char* fullPages = "System Config,Mic config,Output & Levels,Measurements,Filter Design,Export";

// Workflow is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PageSetup : public Workflow, public ::testing::WithParamInterface<PageCase>
{
};

TEST_P(PageSetup, PagesButtonsAndTheExitStep)
{
    const auto& c = GetParam();
    velumo_io::testing::FakeDeviceScript script;
    // The -1 for "no device" would turn into a mask with all bits set when cast to unsigned, so it
    // is replaced by 0. The fake device is then built but never registered.
    script.capabilities = c.capabilities < 0 ? 0u : (unsigned)c.capabilities;
    velumo_io::testing::FakeDevice device(script, std::make_shared<velumo_io::testing::CallLog>());
    // The device has to be current before build(), which decides on pages and buttons by its
    // capabilities.
    if (c.capabilities >= 0)
    {
        ASSERT_TRUE(makeCurrent(device));
    }
    build(c.features);

    EXPECT_EQ(pageNames().joinIntoString(","), c.pages);
    for (size_t i = 0; i < panel->steps.size(); ++i)
    {
        EXPECT_EQ(panel->steps[i].hidden, (int)i == c.hiddenStep) << i;
        // After the set-up only the first step is open, whatever the features are.
        EXPECT_EQ(panel->steps[i].enabled, i == 0) << i;
    }
    // Searched by type because the index moves with the features: 4 with all pages, 3 without the
    // microphone page.
    const int graph = manager()->indexOfPage<GraphPage>();
    auto* graphPage = dynamic_cast<GraphPage*>(manager()->getPage(graph));
    ASSERT_NE(graphPage, nullptr);
    juce::StringArray shown;
    for (const auto& button : graphPage->getButtons())
        if (button->isVisible())
            shown.add(button->getButtonText());
    EXPECT_EQ(shown.joinIntoString(","), c.graphButtons);

    for (int page = 0; page < manager()->getNumPages(); ++page)
    {
        manager()->goToPage(page, false);
        // Exactly one page reads "Exit". Without the microphone page that is index 3 of five
        // pages, so the page behind the hidden step 4 still reads "Proceed".
        EXPECT_EQ(frame(page).proceedButton.getButtonText(), page == c.exitPage ? "Exit" : "Proceed") << page;
        EXPECT_EQ(frame(page).backButton.isVisible(), page != 0) << page;
    }
    // Leaving must be possible although no step was unlocked in this test.
    EXPECT_TRUE(frame(c.exitPage).proceedButton.isEnabled());
}

// Compare the two device rows: without filter slots all six pages still exist, but "Exit" moves
// from the export page at 5 to the filter design page at 4. The last argument names each test
// after its row, so a failure shows the case and not just a number.
INSTANTIATE_TEST_SUITE_P(
    Table, PageSetup,
    ::testing::Values(
        PageCase{"BuiltIn", {}, -1, fullPages, 5, 5, "Optimize,Load Target,Save Target,Auto Target"},
        PageCase{"DeviceWithFilterSlots",
                 {},
                 velumo_io::Capability_kFilterSlots,
                 fullPages,
                 5,
                 5,
                 "Optimize,Load Target,Save Target,Auto Target"},
        PageCase{"DeviceWithoutFilterSlots",
                 {},
                 velumo_io::Capability_kCapture,
                 fullPages,
                 5,
                 4,
                 "Optimize,Load Target,Save Target,Auto Target"},
        PageCase{"NoExportStep", with([](auto& f) { f.noExportStep = true; }), -1, fullPages, 5, 4,
                 "Create filters,Load Target,Save Target,Auto Target"},
        PageCase{"NoMicrophonePage", with([](auto& f) { f.noMicrophonePage = true; }),
                 velumo_io::Capability_kCapture,
                 "System Config,Output & Levels,Measurements,Filter Design,Export", 4, 3,
                 "Optimize,Load Target,Save Target,Auto Target"},
        PageCase{"NoExportPage", with([](auto& f) { f.exportPageEnabled = false; }), -1,
                 "System Config,Mic config,Output & Levels,Measurements,Filter Design", -1, 4,
                 "Optimize,Load Target,Save Target,Auto Target"},
        PageCase{"Simplified",
                 with(
                     [](auto& f)
                     {
                         f.simplifiedWorkflow = true;
                         f.exportSpectrumButton = true;
                         // Spelled out because the NoExportStep row shows the same "Create
                         // filters" text but exits at 4, while this one must keep its exit at 5.
                         f.noExportStep = false;
                     }),
                 -1, fullPages, 5, 5, "Create filters,Export Spectrum"},
        PageCase{"AllButtons",
                 with(
                     [](auto& f)
                     {
                         // With all of these switched on, the expected list has "Toggle Target" in
                         // place of the load, save and auto target buttons.
                         f.saveFilterButton = f.toggleTargetButton = f.crossoverButton = true;
                         f.delayGainButton = f.exportSpectrumButton = true;
                         f.firstPageName = "Sound";
                     }),
                 -1, "Sound,Mic config,Output & Levels,Measurements,Filter Design,Export", 5, 5,
                 "Optimize,Save Filter,Toggle Target,CrossOvers,Delay/Gain,Export Spectrum"}),
    [](const auto& info) { return std::string(info.param.name); });

// The check installed at start-up from the features: a successful calibration opens the export step
// only outside the simplified workflow and on a device that takes filters.
struct ExportUnlockCase
{
    const char* name;
    bool simplified;
    unsigned capabilities;
    // Expected number of calls to the unlock hook, 1 or 0.
    int unlocks;
};

class ExportUnlock : public Workflow, public ::testing::WithParamInterface<ExportUnlockCase>
{
protected:
    void TearDown() override
    {
        // The hook and the check are static and would outlast the test. The hook also refers to a
        // counter local to the test body, which is gone by now, so it is cleared before the
        // message loop runs again.
        VelumoDspManager::setExportUnlockHook({});
        VelumoDspManager::setExportAllowedCheck({});
        // Waits for the job pool to fall idle before the base class resets the manager and the
        // device list.
        ASSERT_TRUE(runMessageLoopUntil([] { return DspJobManager::getInstance()->getBusyCount() == 0; }));
        Workflow::TearDown();
    }
};

TEST_P(ExportUnlock, FollowsTheSimplifiedWorkflowAndTheDevice)
{
    const auto& c = GetParam();
    velumo_io::testing::FakeDeviceScript script;
    script.capabilities = c.capabilities;
    velumo_io::testing::FakeDevice device(script, std::make_shared<velumo_io::testing::CallLog>());
    ASSERT_TRUE(makeCurrent(device));

    WorkflowFeatures features;
    features.simplifiedWorkflow = c.simplified;
    // Turns the features into the check that is asked when a calibration is done, so it must be
    // installed before the handler is called.
    installExportAllowedCheck(features);
    int unlocks = 0;
    VelumoDspManager::setExportUnlockHook([&] { ++unlocks; });
    auto* context = new DspJobContext();
    context->document = new ovrin::OvrinDocument();
    // Calls the completion handler directly, so the decision is tested without running a
    // calibration.
    VelumoDspManager::getInstance()->onDelayAndGainCalibrationDone(
        DspJobManager::getInstance()->createTask("DelayAndGainCalibrationJob"), context, {});
    EXPECT_EQ(unlocks, c.unlocks);
}

// Each row that expects 0 differs from the first in one condition only, so the name of a failing
// case tells which condition was ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, ExportUnlock,
    ::testing::Values(ExportUnlockCase{"FullWorkflow", false, velumo_io::Capability_kFilterSlots, 1},
                      ExportUnlockCase{"Simplified", true, velumo_io::Capability_kFilterSlots, 0},
                      ExportUnlockCase{"DeviceWithoutFilterSlots", false, velumo_io::Capability_kCapture, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Workflow, LockedAndHiddenStepsCannotBeReachedByClicks)
{
    build({});
    manager()->goToPage(0, false);
    ASSERT_TRUE(panel->steps[1].enabled == false);

    const auto clickRow = [this](int row)
    {
        // Aims at the middle of a row: row 2 gives 50 + 2 * 40 + 20 = 150.
        const int y = ProgressWindow::firstRowTop + row * ProgressWindow::rowHeight + 20;
        juce::MouseEvent event(juce::Desktop::getInstance().getMainMouseSource(), {50.0f, (float)y}, {}, 0.0f,
                               0.0f, 0.0f, 0.0f, 0.0f, panel.get(), panel.get(), juce::Time(),
                               {50.0f, (float)y}, juce::Time(), 1, false);
        // The move comes before the press, as with a real pointer.
        panel->mouseMove(event);
        panel->mouseDown(event);
    };

    clickRow(2); // locked
    EXPECT_EQ(manager()->getCurrentPageIndex(), 0);

    // All six steps are enabled by this, so only the hiding can stop the next click.
    manager()->unlockThrough<ExportPage>(); // the export step is enabled but still hidden
    ASSERT_TRUE(panel->steps[5].hidden);
    clickRow(5);
    EXPECT_EQ(manager()->getCurrentPageIndex(), 0) << "a hidden step's empty row does nothing";

    // This click has to work; otherwise the two refused clicks above could simply come from events
    // that never arrive.
    clickRow(3);
    EXPECT_EQ(manager()->getCurrentPageIndex(), 3);
    EXPECT_EQ(panel->currentRowTop, 3 * 40 + 50);

    // Starts as true so that the last check proves that stepAt() wrote to it.
    bool isSubStep = true;
    // With rows 40 high from 50 on, y = 90 is the line between rows 0 and 1 and y = 91 the first
    // hit in row 1.
    EXPECT_EQ(panel->stepAt(50 + 40, isSubStep), -1) << "a row boundary hits no row";
    EXPECT_EQ(panel->stepAt(50 + 41, isSubStep), 1);
    EXPECT_FALSE(isSubStep);
}

TEST_F(Workflow, ResetAndUnlockMoveOnlyThePrefix)
{
    build({});
    // The measurements page (3) ignores the workflow's Proceed enabling.
    const bool measurementsProceed = frame(3).proceedButton.isEnabled();
    // Unlocking opens each step up to and including the given page, here 0 to 3.
    manager()->unlockThrough<MeasurementsPage>();
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(panel->steps[(size_t)i].enabled, i <= 3) << i;
        EXPECT_EQ(frame(i).proceedButton.isEnabled(), i == 3 ? measurementsProceed : i <= 3) << i;
    }
    manager()->resetSteps();
    for (int i = 0; i < 6; ++i)
    {
        // A reset keeps step 1 open as well, unlike the state right after the set-up, where only
        // step 0 is.
        EXPECT_EQ(panel->steps[(size_t)i].enabled, i <= 1) << i;
        // Proceed is off on the open steps 0 and 1 too; only page 3 keeps the state it had at the
        // start.
        EXPECT_EQ(frame(i).proceedButton.isEnabled(), i == 3 && measurementsProceed) << i;
    }
    // The result 6 is the number of pages, so an index past the end is not clamped to the last
    // page.
    EXPECT_EQ(manager()->unlockThroughPage(42), 6) << "no such page: nothing changes";
}

TEST_F(Workflow, ProceedAndBackWalkThePagesAndContentIsCreatedOnceShownWithASize)
{
    build({});
    // With no room to show a page, going to it selects it but leaves its content uncreated.
    content.setSize(0, 0);
    manager()->goToPage(0, false);
    EXPECT_FALSE(manager()->getPage(0)->contentCreated);
    // The size is passed in while the area itself still measures 0 x 0, so the creation follows
    // the reported size and not the component's.
    manager()->contentResized(780, 600);
    EXPECT_TRUE(manager()->getPage(0)->contentCreated);
    content.setSize(780, 600);

    // Opens the steps ahead so that a lock cannot be what stops Proceed.
    manager()->unlockThrough<GraphPage>();
    frame(0).onBack();
    EXPECT_EQ(manager()->getCurrentPageIndex(), 0);
    frame(0).onProceed();
    EXPECT_EQ(manager()->getCurrentPageIndex(), 1);
    // The frame of the page left behind is taken out of the content area, not just covered, so one
    // child remains.
    EXPECT_EQ(content.getNumChildComponents(), 1);
    EXPECT_EQ(content.getChildComponent(0), &frame(1));
    frame(1).onBack();
    EXPECT_EQ(manager()->getCurrentPageIndex(), 0);
    // The default of -1 tells a missing entry from a stored page 0.
    EXPECT_EQ(SettingsManager::userSettings().getIntValue("ActivePage", -1), 0);
}

/** A job that holds a pool thread until released. */
class HeldJob : public DspJobBase
{
public:
    // The job keeps references to all three objects, so the caller's mutex, condition variable and
    // flag must outlive its run.
    HeldJob(std::mutex& m, std::condition_variable& c, bool& r)
        : DspJobBase(noDspJobGroup, "HeldJob"), mutex(m), cv(c), released(r)
    {
    }
    ovrintoolbox::ERR_CODE run() override
    {
        std::unique_lock lock(mutex);
        // The flag is tested before sleeping and after each wake-up, so a release that comes
        // before the wait is not missed and a spurious wake-up does not end the job.
        cv.wait(lock, [this] { return released; });
        return ovrintoolbox::OK;
    }

private:
    std::mutex& mutex;
    std::condition_variable& cv;
    bool& released;
};

/** Records the busy state its page is told. */
class BusyPage : public BodyPage
{
public:
    void setBusy(bool busy) override { busyCalls.push_back(busy); }
    // Calls are kept in order, so a repeated or missing notification shows up as well as a wrong
    // one.
    std::vector<bool> busyCalls;
};

TEST_F(Workflow, ARunningJobLocksStepsProjectButtonsAndPages)
{
    build({});
    auto* busyPage = new BusyPage();
    busyPage->name = "Extra";
    manager()->addPage(busyPage);
    // Opens steps 0 to 2, which enables Proceed on page 1 and leaves page 3 locked for the check
    // at the end.
    manager()->unlockThrough<LevelsPage>();
    manager()->goToPage(1, false);
    ASSERT_TRUE(panel->isEnabled());

    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    DspJobManager::getInstance()->addJob(new HeldJob(mutex, cv, released), true);
    // The job starts on another thread and the lock reaches the panel through the message loop, so
    // it has to be waited for.
    ASSERT_TRUE(runMessageLoopUntil([&] { return !panel->isEnabled(); }));
    EXPECT_FALSE(panel->saveButton.isEnabled());
    EXPECT_FALSE(panel->loadButton.isEnabled());
    EXPECT_FALSE(frame(1).proceedButton.isEnabled());
    EXPECT_FALSE(frame(1).backButton.isEnabled());
    EXPECT_EQ(busyPage->busyCalls, std::vector<bool>{true});
    bool isSubStep = false;
    // y = 70 is the middle of row 0, an open step that would otherwise be hit.
    EXPECT_EQ(panel->stepAt(50 + 20, isSubStep), -1) << "a disabled panel answers no row";

    {
        // The flag changes under the mutex so that it cannot slip in between the job's test and
        // its sleep. The block ends before the notification, so the woken job does not find the
        // mutex still held here.
        const std::lock_guard lock(mutex);
        released = true;
    }
    cv.notify_all();
    // Also keeps the mutex, the condition variable and the flag alive until the job's end has
    // reached the panel.
    ASSERT_TRUE(runMessageLoopUntil([&] { return panel->isEnabled(); }));
    EXPECT_TRUE(panel->saveButton.isEnabled());
    EXPECT_TRUE(frame(1).proceedButton.isEnabled());
    EXPECT_TRUE(frame(1).backButton.isEnabled());
    // The end of a job restores the former state and does not enable every page.
    EXPECT_FALSE(frame(3).proceedButton.isEnabled()) << "step 4 is still locked";
    EXPECT_EQ(busyPage->busyCalls, (std::vector<bool>{true, false}));
}
} // namespace
