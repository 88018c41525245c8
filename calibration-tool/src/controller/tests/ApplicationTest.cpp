/*
 * Drives OvrinApplication inside the test process through quit requests, initialise and shutdown,
 * with a fake for the device and document services and scripted answers for dialog boxes. The
 * fixture hands the fake to the application but keeps a plain pointer to it, through which tests
 * set conditions and later read the recorded calls. User settings carry the window placement into
 * a start and out of a shutdown. Tests that need a window are skipped without a display.
 */
#include "controller/OvrinApplication.h"
#include "utils/alerts/DialogService.h"
#include "utils/folders/AppFolders.h"
#include "utils/settings/SettingsManager.h"
#include "utils/testsupport/MessageLoop.h"
#include "utils/testsupport/ScriptedDialogs.h"
#include "utils/testsupport/TemporaryHome.h"
#include "view/windows/WorkflowManager.h"

#include <gtest/gtest.h>
#include <log4cplus/logger.h>

namespace
{
using Box = testsupport::ScriptedDialogs::Box;

/** Device host and document as the test sets them; records what shutdown asked of them and what the
    application looked like at that moment. */
class FakeServices : public ApplicationServices
{
public:
    // A snapshot taken at the moment of the call, so that a test can check the order of shutdown
    // steps after the window is gone.
    struct Call
    {
        std::string name;
        bool windowExisted;
        bool stateStored;
    };

    bool scanning = false;
    bool unsaved = false;
    std::vector<Call> calls;
    // Returns null until the fixture replaces it, because the fake has to exist before the
    // application that owns the window.
    std::function<MainWindow*()> currentWindow = []
    {
        return nullptr;
    };

    bool isDeviceScanRunning() override { return scanning; }
    bool hasUnsavedProjectChanges() override { return unsaved; }
    juce::String getProjectTitle() override { return "Living room"; }
    void stopPlaybackDevice() override { record("stop playback"); }
    void stopCaptureAndReleaseInput() override { record("stop capture"); }

private:
    // Only the two stop methods come here, so two entries after a shutdown mean that nothing was
    // stopped twice.
    void record(const std::string& name)
    {
        calls.push_back(
            {name, currentWindow() != nullptr, SettingsManager::userSettings().containsKey("State")});
    }
};

/** Makes this test program count as a standalone application for JUCE, as the real program does: its
    X11 layer then installs the same error handlers (which, for example, ignore errors of a display
    without a window manager instead of ending the process). */
struct ActsAsStandaloneApplication
{
    ActsAsStandaloneApplication()
    {
        // JUCE takes a program as standalone when this factory pointer is set. The factory's
        // result does not matter here, since the fixture constructs the application itself.
        juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
        {
            return nullptr;
        };
    }
};

// The private base is constructed before the members, so the factory pointer is already set when
// the juce member starts the library.
class Application : public ::testing::Test, private ActsAsStandaloneApplication
{
protected:
    Application()
    {
        log4cplus::initialize();
        auto fake = std::make_unique<FakeServices>();
        // Taken before the move empties the unique_ptr. The application owns the object from then
        // on, so this pointer must not be used after app is reset.
        services = fake.get();
        app = std::make_unique<OvrinApplication>(std::move(fake));
        services->currentWindow = [this]
        {
            return app->getMainWindow();
        };
    }

    ~Application() override
    {
        // Destroys the application while JUCE, the temporary home and the dialogs still exist. The
        // root logger is shared by the whole process, so its appenders are removed to keep them
        // out of the next test.
        app.reset();
        log4cplus::Logger::getRoot().removeAllAppenders();
    }

    // A quit request leaves a flag in the message manager, so the outcome can be read without
    // running the message loop.
    bool quitRequested() const { return juce::MessageManager::getInstance()->hasStopMessageBeenSent(); }

    bool displayAvailable() { return utility::isDisplayAvailable(); }

    // Members are destroyed in reverse order, so JUCE, declared first, outlives the others.
    juce::ScopedJuceInitialiser_GUI juce;
    testsupport::TemporaryHome home;
    testsupport::ScriptedDialogs dialogs;
    FakeServices* services;
    std::unique_ptr<OvrinApplication> app;
};

// GTEST_SKIP returns from the enclosing function, so this works only directly in a test body,
// before the code that needs the window.
#define SKIP_WITHOUT_DISPLAY()                                                                               \
    if (!displayAvailable())                                                                                 \
    GTEST_SKIP() << "no X display: run under xvfb-run"

TEST_F(Application, NameAndVersion)
{
    EXPECT_EQ(app->getApplicationName(), "Velumo for Halvex");
    EXPECT_EQ(app->getApplicationVersion(), "1.2.5 (Build 8538)");
    EXPECT_FALSE(app->moreThanOneInstanceAllowed());
}

// One row of the quit table: the state of scan and document, the scripted answer, and the expected
// outcome. An empty answer scripts nothing, and an empty box means that no box may appear.
struct QuitCase
{
    const char* name;
    bool scanning, unsaved;
    std::optional<bool> answer; // the OK/Cancel choice scripted for the box
    bool quits;
    std::optional<Box::Kind> box;

    // Found by GoogleTest through the argument's type, so a failure shows the row's name instead
    // of its raw bytes.
    friend void PrintTo(const QuitCase& c, std::ostream* out) { *out << c.name; }
};

class QuitRules : public Application, public ::testing::WithParamInterface<QuitCase>
{
};

TEST_P(QuitRules, FollowScanAndUnsavedChanges)
{
    const auto& c = GetParam();
    services->scanning = c.scanning;
    services->unsaved = c.unsaved;
    if (c.answer)
        dialogs.answerNext(*c.answer);

    app->systemRequestedQuit();

    EXPECT_EQ(quitRequested(), c.quits);
    const auto boxes = dialogs.boxes();
    // Stops the test on a wrong count, so that boxes[0] below is read only when it exists.
    ASSERT_EQ(boxes.size(), c.box ? 1u : 0u);
    if (!c.box)
        return;
    EXPECT_EQ(boxes[0].kind, *c.box);
    EXPECT_EQ(boxes[0].icon, juce::MessageBoxIconType::InfoIcon);
    EXPECT_EQ(boxes[0].title, "Quit application");
    EXPECT_EQ(boxes[0].text, c.scanning ? "Devices scanning in progress, please wait until completed"
                                        : "Your changes will be lost if you leave application without "
                                          "saving the project!");
}

// A running scan outranks unsaved changes: ScanRunningWithChanges scripts an OK, yet expects the
// plain message and no quit. ChangesBoxClosed shows that a box without an answer counts as Cancel.
INSTANTIATE_TEST_SUITE_P(
    Table, QuitRules,
    ::testing::Values(QuitCase{"ScanRunning", true, false, std::nullopt, false, Box::message},
                      QuitCase{"ScanRunningWithChanges", true, true, true, false, Box::message},
                      QuitCase{"UnchangedDocument", false, false, std::nullopt, true, std::nullopt},
                      QuitCase{"ChangesCancel", false, true, false, false, Box::okCancel},
                      QuitCase{"ChangesBoxClosed", false, true, std::nullopt, false, Box::okCancel},
                      QuitCase{"ChangesOk", false, true, true, true, Box::okCancel}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Application, UnwritableHomeShowsTheFolderErrorAndQuitsBeforeAnythingElse)
{
    // A regular file in the middle of the path makes folder creation fail even for a user whom
    // permission bits would not stop.
    const auto blocker = home.getFolder().getChildFile("file");
    blocker.replaceWithText("a file, so nothing can be created below it");
    setenv("HOME", blocker.getChildFile("home").getFullPathName().toRawUTF8(), 1);

    app->initialise({});

    EXPECT_TRUE(quitRequested());
    EXPECT_EQ(app->getMainWindow(), nullptr);
    // Constructing the application registers it as JUCE's instance, so it is found here although
    // the factory returns null.
    EXPECT_EQ(juce::JUCEApplicationBase::getInstance()->getApplicationReturnValue(), 1);
    const auto boxes = dialogs.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ(boxes[0].title, "Velumo for Halvex");
    EXPECT_EQ(boxes[0].text, "Error creating folder, make sure your user has write permission for folder\n" +
                                 blocker.getChildFile("home/.config").getFullPathName());

    app->shutdown(); // runs as after any start, and finds no window
    // Both stop calls are made even though the start failed before a window existed.
    EXPECT_EQ(services->calls.size(), 2u);
}

TEST_F(Application, StartsWithTheMainWindowAndShowsTheFirstPage)
{
    SKIP_WITHOUT_DISPLAY();
    app->initialise({});
    ASSERT_NE(app->getMainWindow(), nullptr);
    auto& window = *app->getMainWindow();

    EXPECT_EQ(window.getName(), "Velumo for Halvex (Living room)");
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isOnDesktop());
    EXPECT_TRUE(window.isUsingNativeTitleBar());
    EXPECT_NE(dynamic_cast<OvrinLookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);

    const auto userArea = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    // Exact size and centring hold only where the preferred size fits; a smaller display gives a
    // smaller window.
    if (userArea.getWidth() >= 1280 && userArea.getHeight() >= 720)
    {
        EXPECT_EQ(window.getWidth(), 1280);
        EXPECT_EQ(window.getHeight(), 720);
        EXPECT_EQ(window.getBounds().getCentre(), userArea.getCentre());
        EXPECT_FALSE(window.isFullScreen());
    }
    EXPECT_EQ(window.getConstrainer()->getMinimumWidth(), juce::jmin(1280, userArea.getWidth()));
    EXPECT_EQ(window.getConstrainer()->getMaximumWidth(), userArea.getWidth());

    // The main component posted the showing of the first page; initialise itself did not show it.
    ASSERT_TRUE(WorkflowManager::hasInstance());
    EXPECT_EQ(WorkflowManager::getInstance()->getCurrentPageIndex(), -1);
    // The posted message is delivered only while the loop runs, so the check for -1 has to come
    // before this call.
    ASSERT_TRUE(testsupport::runMessageLoopUntil(
        [] { return WorkflowManager::getInstance()->getCurrentPageIndex() == 0; }));
    // The fallback of -1 tells a stored page 0 from a missing entry.
    EXPECT_EQ(SettingsManager::userSettings().getIntValue("ActivePage", -1), 0);
    EXPECT_EQ(SettingsManager::userSettings().getValue("LogLevel"), "ERROR");
    app->shutdown();
}

TEST_F(Application, StoredStateRestoresThePlacement)
{
    SKIP_WITHOUT_DISPLAY();
    // The height of 760 differs from both the standard 720 and the 600 in Position, so matching
    // bounds can come only from State.
    SettingsManager::userSettings().setValue("State", "40 30 1280 760");
    SettingsManager::userSettings().setValue("Position", "100,50,800,600");
    app->initialise({});
    ASSERT_NE(app->getMainWindow(), nullptr);
    EXPECT_EQ(app->getMainWindow()->getBounds(), juce::Rectangle<int>(40, 30, 1280, 760))
        << "State wins over Position";
    app->shutdown();
}

TEST_F(Application, OlderPositionIsUsedWithoutStateAndRemovedAtShutdown)
{
    SKIP_WITHOUT_DISPLAY();
    // parseWindowPosition turns each -5 into 0 but leaves 800 and 600 alone; fitWindowBounds then
    // raises them to the minimum.
    SettingsManager::userSettings().setValue("Position", "-5,-5,800,600");
    app->initialise({});
    ASSERT_NE(app->getMainWindow(), nullptr);
    // Raised to the window's minimum size (1280 x 720 on the test display), at the left top corner.
    EXPECT_EQ(app->getMainWindow()->getBounds(), juce::Rectangle<int>(0, 0, 1280, 720));

    // Read now, because shutdown removes the window that supplies it.
    const auto state = app->getMainWindow()->getWindowStateAsString();
    app->shutdown();
    EXPECT_FALSE(SettingsManager::userSettings().containsKey("Position"));
    EXPECT_EQ(SettingsManager::userSettings().getValue("State"), state);
}

TEST_F(Application, ShutdownStopsDevicesThenStoresStateThenRemovesTheWindows)
{
    SKIP_WITHOUT_DISPLAY();
    app->initialise({});
    // Makes sure there is an instance to remove; otherwise the check after shutdown would pass
    // without proving anything.
    ASSERT_TRUE(testsupport::runMessageLoopUntil([] { return WorkflowManager::hasInstance(); }));
    ASSERT_NE(app->getMainWindow(), nullptr);
    // Differs from the start-up placement, so the stored state must come from the window as it is
    // at shutdown.
    app->getMainWindow()->setBounds(60, 70, 1290, 730);
    const auto state = app->getMainWindow()->getWindowStateAsString();

    app->shutdown();

    ASSERT_EQ(services->calls.size(), 2u);
    EXPECT_EQ(services->calls[0].name, "stop playback");
    EXPECT_EQ(services->calls[1].name, "stop capture");
    for (const auto& call : services->calls)
    {
        EXPECT_TRUE(call.windowExisted) << call.name << ": devices stop while the window still exists";
        EXPECT_FALSE(call.stateStored) << call.name << ": and before the window state is stored";
    }
    EXPECT_EQ(SettingsManager::userSettings().getValue("State"), state);
    EXPECT_FALSE(WorkflowManager::hasInstance());
    EXPECT_EQ(app->getMainWindow(), nullptr);
    EXPECT_EQ(juce::TopLevelWindow::getNumTopLevelWindows(), 0) << "tooltip window deleted too";
    EXPECT_EQ(dynamic_cast<OvrinLookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}

TEST_F(Application, ClosingTheWindowAsksTheQuitRules)
{
    SKIP_WITHOUT_DISPLAY();
    app->initialise({});
    ASSERT_NE(app->getMainWindow(), nullptr);
    services->unsaved = true;
    // Scripts Cancel for the first press. The second press needs no answer, since without unsaved
    // changes no box appears.
    dialogs.answerNext(false);
    app->getMainWindow()->closeButtonPressed();
    EXPECT_FALSE(quitRequested());
    EXPECT_EQ(dialogs.boxes().size(), 1u);

    services->unsaved = false;
    app->getMainWindow()->closeButtonPressed();
    EXPECT_TRUE(quitRequested());
    app->shutdown();
}
} // namespace
