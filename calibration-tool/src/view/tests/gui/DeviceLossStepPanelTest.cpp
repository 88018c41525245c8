// A first-generation unit that ended and started again on its address, met through the step panel as
// the user meets it: the real plug-in library, the workflow's pages in a real window, real pointer and
// key events, and the application's own boxes (real alert windows answered with the keyboard) where
// what a box leaves behind matters.
// - One click on the levels step starts the device once and shows one box.
// - After that box is answered, the page's keys act on the channel map as before it: Space on the
//   selected row tries the row's test signal, and its failure is shown.
// Screenshots are saved under <build>/test-artefacts/device-loss-screenshots.

#include "audio/tests/HostTestSupport.h"
#include "controller/devices/tests/host/PluginFolder.h"
#include "controller/devices/tests/host/SimulatorProgram.h"
#include "model/OvrinFileManager.h"
#include "utils/testsupport/MessageLoop.h"
#include "utils/testsupport/ScriptedDialogs.h"
#include "utils/testsupport/TemporaryHome.h"
#include "view/pages/LevelsPage.h"
#include "view/pages/LevelsPageComponent.h"
#include "view/pages/WorkflowPageSetup.h"
#include "view/pages/WorkflowPages.h"
#include "view/tests/gui/RestartableUnitFixture.h"
#include "view/tests/support/StepsAndPage.h"
#include "view/tests/support/TopLevelWindow.h"
#include "view/tests/support/XWindowDriver.h"
#include "view/windows/OvrinLookAndFeel.h"
#include "view/windows/ProgressWindow.h"
#include "view/windows/WorkflowManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <typeinfo>
#include <unistd.h>

namespace
{
using namespace xwindowtest;

const juce::String wayOut = "lost its connection, please check your connection then press 'Rescan' button "
                            "on the first page";

struct Host : TopLevelWindow
{
    explicit Host(juce::Component& content) : TopLevelWindow("Device loss", {40, 40, 1000, 600}, content, 0)
    {
    }
};

/** The application's own boxes (JUCE alert windows, answered by the user), each one recorded. */
class RecordedRealBoxes : public utility::DialogService
{
public:
    void showMessageBox(juce::MessageBoxIconType icon, const juce::String& title,
                        const juce::String& text) override
    {
        record(title, text);
        real.showMessageBox(icon, title, text);
    }
    bool showOkCancelBox(juce::MessageBoxIconType icon, const juce::String& title,
                         const juce::String& text) override
    {
        record(title, text);
        return real.showOkCancelBox(icon, title, text);
    }
    juce::StringArray texts() const
    {
        const std::lock_guard<std::mutex> guard(lock);
        return shown;
    }

private:
    void record(const juce::String& title, const juce::String& text)
    {
        const std::lock_guard<std::mutex> guard(lock);
        shown.add(title + " / " + text);
    }
    mutable std::mutex lock;
    juce::StringArray shown;
    utility::JuceDialogService real;
};

/** Whether the display shows a window titled title. */
bool windowShown(const juce::String& title)
{
    juce::ChildProcess search;
    if (!search.start("xdotool search --onlyvisible --limit 1 --name '^" + title + "$'"))
        return false;
    testsupport::runMessageLoopUntil([&] { return !search.isRunning(); });
    return search.getExitCode() == 0;
}

/** Answers the box titled title with Return once the key press of before shows it, and waits until
    its window has gone, so that the next box of that title is not taken for it. */
void answerAndWaitUntilGone(const juce::String& title, const juce::String& before)
{
    ASSERT_NO_FATAL_FAILURE(answerBox(title, "Return", before));
    ASSERT_TRUE(waitFor([&] { return !windowShown(title); })) << title << " still shows";
}

/** What a failure names for the component that has the keys. */
std::string describe(const juce::Component* component)
{
    if (component == nullptr)
        return "no component";
    return component->getName().isNotEmpty() ? component->getName().toStdString() : typeid(*component).name();
}

class UnitRestartedThroughTheStepPanel : public devicelosstest::RestartableUnitTest
{
protected:
    void SetUp() override
    {
        RestartableUnitTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The unit found by a scan and playing for the project, as the first page leaves it.
        ASSERT_NO_FATAL_FAILURE(scanAndStart());

        steps = std::make_unique<ProgressWindow>(nullptr, false);
        auto* workflow = WorkflowManager::getInstance();
        workflow->setStepPanel(steps.get());
        createWorkflowPages(*workflow, {});
        workflow->unlockThrough<LevelsPage>();
        layout = std::make_unique<StepsAndPage>(*steps);
        host = std::make_unique<Host>(*layout);
        workflow->setContentArea(&layout->area);
        run("xdotool search --sync --onlyvisible --pid " + juce::String((int)getpid()));
    }

    void TearDown() override
    {
        if (!haveTools())
            return;
        WorkflowManager::getInstance()->setContentArea(nullptr);
        WorkflowManager::getInstance(true);
        host.reset();
        layout.reset();
        steps.reset();
        RestartableUnitTest::TearDown();
    }

    /** Screen position of the middle of the levels step's row in the step panel. */
    juce::Point<int> levelsStep() const
    {
        const int index = WorkflowManager::getInstance()->indexOfPage<LevelsPage>();
        return steps->getScreenPosition() +
               juce::Point<int>(100, ProgressWindow::firstRowTop + index * ProgressWindow::rowHeight +
                                         ProgressWindow::rowHeight / 2);
    }

    /** The pointer onto the levels step (the panel shows the hand), not yet clicked. */
    void pointAtTheLevelsStep()
    {
        const auto at = levelsStep();
        run("xdotool mousemove " + juce::String(at.x) + " " + juce::String(at.y - 2));
        run("xdotool mousemove " + juce::String(at.x) + " " + juce::String(at.y));
        ASSERT_TRUE(
            waitFor([&] { return steps->getMouseCursor() == juce::MouseCursor::PointingHandCursor; }));
    }

    LevelsPageComponent* levelsPanel() const
    {
        auto* workflow = WorkflowManager::getInstance();
        auto* page = dynamic_cast<LevelsPage*>(workflow->getPage(workflow->indexOfPage<LevelsPage>()));
        return page != nullptr ? page->getPanel() : nullptr;
    }

    static int failedStarts(const hosttest::LogCapture& log)
    {
        int count = 0;
        for (const auto& line : log.lines())
            count += line.find("Starting device 'Sim Processor'") != std::string::npos ? 1 : 0;
        return count;
    }

    std::unique_ptr<ProgressWindow> steps;
    std::unique_ptr<StepsAndPage> layout;
    std::unique_ptr<Host> host;
};

TEST_F(UnitRestartedThroughTheStepPanel, OneClickOnTheLevelsStepStartsTheDeviceOnceAndShowsOneBox)
{
    testsupport::ScriptedDialogs dialogs;
    ASSERT_NO_FATAL_FAILURE(restartUnit());
    ASSERT_NO_FATAL_FAILURE(pointAtTheLevelsStep());

    const hosttest::LogCapture log;
    run("xdotool click 1");
    auto* workflow = WorkflowManager::getInstance();
    ASSERT_TRUE(
        waitFor([&] { return workflow->getCurrentPageIndex() == workflow->indexOfPage<LevelsPage>(); }));
    testsupport::runMessageLoopFor(500); // a second start or box would come now

    juce::StringArray boxes;
    for (const auto& box : dialogs.boxes())
        boxes.add(box.title + " / " + box.text);
    EXPECT_EQ(boxes.joinIntoString(" | "), "Device Error / Failed to initialize device:\nConnection lost\n"
                                           "Playback device 'Sim Processor 'Main'' " +
                                               wayOut);
    EXPECT_EQ(failedStarts(log), 1) << log.all();
    saveScreenshot(*host, "device-loss-screenshots", "step-panel-levels-after-the-unit-restarted");
}

TEST_F(UnitRestartedThroughTheStepPanel, AfterTheBoxIsAnsweredSpaceOnTheSelectedRowShowsItsFailure)
{
    RecordedRealBoxes boxes;
    const utility::ScopedDialogService installed(boxes);

    ASSERT_NO_FATAL_FAILURE(restartUnit());
    ASSERT_NO_FATAL_FAILURE(pointAtTheLevelsStep());

    // The click shows the box while the page is set up; the user answers it with Return.
    ASSERT_NO_FATAL_FAILURE(answerAndWaitUntilGone("Device Error", "click 1"));
    auto* workflow = WorkflowManager::getInstance();
    ASSERT_TRUE(
        waitFor([&] { return workflow->getCurrentPageIndex() == workflow->indexOfPage<LevelsPage>(); }));
    testsupport::runMessageLoopFor(300);
    ASSERT_EQ(boxes.texts().size(), 1) << boxes.texts().joinIntoString(" | ").toStdString();
    auto* panel = levelsPanel();
    ASSERT_NE(panel, nullptr);
    auto* maps = panel->getChannelMaps();
    ASSERT_NE(maps, nullptr);
    ASSERT_EQ(maps->getSelectedRow(), 0);
    // The page's keys act on the channel map again, as before the box.
    ASSERT_TRUE(waitFor([&] { return maps->hasKeyboardFocus(true); }))
        << "the keys went to " << describe(juce::Component::getCurrentlyFocusedComponent());
    saveScreenshot(*host, "device-loss-screenshots", "step-panel-levels-after-the-box");

    // Space, as the user presses it on the selected row: the test signal is tried and its failure
    // is shown, twice in a row (the second after the failure's own box).
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const auto before = boxes.texts().size();
        ASSERT_NO_FATAL_FAILURE(answerAndWaitUntilGone("Play error", "key space")) << "attempt " << attempt;
        ASSERT_EQ(boxes.texts().size(), before + 1);
        EXPECT_EQ(boxes.texts()[before], "Play error / Play stimulus failed:\nConnection lost\n"
                                         "Playback device 'Sim Processor 'Main'' " +
                                             wayOut);
        EXPECT_FALSE(maps->isTestSignalPlaying());
        ASSERT_TRUE(waitFor([&] { return maps->hasKeyboardFocus(true); }))
            << "after the play error the keys went to "
            << describe(juce::Component::getCurrentlyFocusedComponent());
    }
    saveScreenshot(*host, "device-loss-screenshots", "step-panel-levels-after-space");
}
} // namespace
