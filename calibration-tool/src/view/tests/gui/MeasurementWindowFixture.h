/*
 * Gives the page's window tests one fixture that builds the surroundings, opens the page and
 * clicks through it. SetUp puts settings, document, hooks and step panel in place before a page
 * exists. A test then calls openPage, and startRoom when it needs sound; either may come first.
 * The helpers click real buttons and wait on the state the page shows, since clicks and worker
 * results arrive later through the message loop. TearDown takes things down from the window
 * inwards.
 */
#pragma once

// The measurement page in a real X window, driven by real pointer events (xdotool), on the real
// measurement manager over the simulated room. Screenshots go to <build>/test-artefacts/measurement-page.

#include "dsp/measurement/tests/MeasurementRig.h"
#include "dsp/measurement/tests/MeasurementTestSupport.h"
#include "utils/alerts/AlertFromAnyThread.h"
#include "utils/language/LanguageFile.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"
#include "view/components/measurement/MeasurementsContainer.h"
#include "view/pages/MeasurementPageComponent.h"
#include "view/pages/WorkflowPageSetup.h"
#include "view/pages/WorkflowPages.h"
#include "view/tests/support/TopLevelWindow.h"
#include "view/tests/support/XWindowDriver.h"
#include "view/windows/OvrinLookAndFeel.h"
#include "view/windows/ProgressWindow.h"
#include "view/windows/WorkflowManager.h"

#include <gtest/gtest.h>
#include <simroom/SimulatedRoom.h>

#include <functional>
#include <future>
#include <unistd.h>

namespace measurementwindowtest
{
using namespace xwindowtest;
using namespace measurementtest;

// Sample rate of the renderer. The tests' bounds of 48000 samples are one second of audio at this
// rate.
constexpr double rate = 48000.0;

/** A 5.1 room with one listening position. */
inline simroom::RoomSettings roomSettings()
{
    simroom::RoomSettings s;
    // A fixed seed keeps the simulated room the same from run to run.
    s.seed = 20;
    s.layout = simroom::SpeakerLayout::Surround51;
    s.numListeningPositions = 1;
    return s;
}

struct Host : TopLevelWindow
{
    explicit Host(juce::Component& content) : TopLevelWindow("Measurements", {30, 30, 1000, 640}, content, 20)
    {
    }
};

/** What the screen shows of window, saved as a PNG artefact. */
inline void screenshot(juce::Component& window, const juce::String& name)
{
    saveScreenshot(window, "measurement-page", name);
}

class MeasurementWindow : public MeasurementFixture
{
protected:
    void SetUp() override
    {
        if (!haveTools())
            GTEST_SKIP() << "needs a display, xdotool and ImageMagick's import";
        MeasurementFixture::SetUp();
        // The display has one pointer, so test processes take turns through this lock, each
        // waiting up to 120000 ms, that is two minutes.
        ASSERT_TRUE(pointer.enter(120000));
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
        loadLanguageFile("en_US");
        auto& settings = SettingsManager::userSettings();
        settings.setValue(settingkeys::sweepFramesMs, 2000);
        settings.setValue(settingkeys::silenceFramesMs, 500);
        auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
        document->setSubwoofer(3, true);
        document->setDefaultTopology();

        // As the main window wires them: a processed measurement unlocks the filter design.
        ovrin::DataProxy::setDspManagerHooks(
            {[](std::function<void()> f) { VelumoDspManager::getInstance()->addProcessingListener(f); },
             [](std::function<void()> f) { VelumoDspManager::getInstance()->channelsUpdated = f; },
             {}});
        ovrin::DataProxy::setWorkflowHooks(
            {[] { WorkflowManager::getInstance()->unlockFilterDesign(); }, {}});
        steps = std::make_unique<ProgressWindow>(nullptr, false);
        // The workflow gets a plain pointer, so steps has to outlive its use there; TearDown keeps
        // that order.
        WorkflowManager::getInstance()->setStepPanel(steps.get());
        createWorkflowPages(*WorkflowManager::getInstance(), {});
        // The filter design step stays locked here, which lets the tests see the hook above unlock
        // it.
        WorkflowManager::getInstance()->unlockThrough<MeasurementsPage>();
        ovrin::DataProxy::getInstance();
    }

    void TearDown() override
    {
        // GoogleTest runs TearDown after a skipped SetUp too. The same test returns here, because
        // neither the base set-up nor the lock was reached.
        if (!haveTools())
            return;
        // The window shows the page by reference, so it goes first; the player goes before the
        // base fixture takes down the device it was built on.
        host.reset();
        page.reset();
        player.reset();
        MeasurementFixture::TearDown();
        // Comes before steps is destroyed, as the workflow was given a plain pointer to that
        // panel.
        WorkflowManager::getInstance(true);
        steps.reset();
        ovrin::DataProxy::setDspManagerHooks({});
        ovrin::DataProxy::setWorkflowHooks({});
        // JUCE does not own the default look and feel, so it is detached before the member dies
        // with the fixture.
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        juce::LocalisedStrings::setCurrentMappings(nullptr);
        // Released last, so that another process gets the pointer once this window is gone.
        pointer.exit();
    }

    /** The fake playback device (through wrap when given) with the room playing into its capture. */
    void startRoom(
        const std::function<std::unique_ptr<velumo_io::Device2>(velumo_io::testing::FakeDevice&)>& wrap = {})
    {
        usePlaybackDevice(playbackScript(), -2, wrap);
        room = std::make_unique<simroom::SimulatedRoom>(roomSettings());
        renderer = std::make_unique<simroom::StreamingRenderer>(*room, 0, rate);
        playback = std::make_unique<RoomPlayback>(*device, *capture->manager);
        player = std::make_unique<DeviceCapturePlayer>(*device, *renderer, *playback);
        // Waits for one second of recorded sound, 48000 samples at 48 kHz, so a test starts with
        // the capture already running.
        ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return player->getRecorded() >= 48000; }));
    }

    void openPage()
    {
        page = std::make_unique<MeasurementPageComponent>();
        host = std::make_unique<Host>(*page);
        // Blocks until this process has a visible window; a click sent earlier would miss it.
        run("xdotool search --sync --onlyvisible --pid " + juce::String((int)getpid()));
    }

    MeasurementWidget& roomView() { return *page->getRooms().getSelectedRoomView(); }
    juce::String buttonText() { return page->getStartButton().getButtonText(); }
    bool filterDesignUnlocked()
    {
        auto* workflow = WorkflowManager::getInstance();
        // Reads the step panel's own flag, whose list is indexed by the workflow's page index.
        return steps->steps[(size_t)workflow->indexOfPage<GraphPage>()].enabled;
    }
    bool hasBox(const juce::String& title)
    {
        // Boxes stay in the list after they are answered, so a title from earlier in the test also
        // matches. To detect a new box, compare counts.
        for (const auto& box : dialogs.boxes())
            if (box.title == title)
                return true;
        return false;
    }

    /** Start at the next free position; waits until its processing has ended. */
    void measureNext()
    {
        // Read before the click, because the next free position moves on once this one is taken.
        const auto position = roomView().nextFreePosition();
        click(page->getStartButton());
        // Waiting for "Stop" first matters: the button still reads "Start" until the click is
        // handled, so the last wait could otherwise succeed at once.
        ASSERT_TRUE(waitFor([&] { return buttonText() == "Stop"; }));
        ASSERT_TRUE(waitFor([&, position] { return roomView().positionState(position) == positionPassed; }))
            << "position " << position << " state " << roomView().positionState(position);
        ASSERT_TRUE(waitFor([&] { return buttonText() == "Start"; }));
    }

    /** Clicks the passed marker, then its delete button, confirming. */
    void removeWithClicks(unsigned position)
    {
        click(*roomView().microphones[position]);
        ASSERT_TRUE(waitFor([&] { return roomView().deleteButton->isVisible(); }));
        // Queued before the click, since the confirmation is asked while that click is handled.
        dialogs.answerNext(true);
        click(*roomView().deleteButton);
        // Returns once the marker has left the passed state; recomputing the channels may still go
        // on, which callers follow through removing.
        ASSERT_TRUE(waitFor([&, position] { return roomView().positionState(position) != positionPassed; }));
    }

    OvrinLookAndFeel lookAndFeel;
    juce::InterProcessLock pointer{xwindowtest::pointerLockName()};
    std::unique_ptr<ProgressWindow> steps;
    // Declared from the room up to the window: members are destroyed in reverse order, so users go
    // before what they refer to.
    std::unique_ptr<simroom::SimulatedRoom> room;
    std::unique_ptr<simroom::StreamingRenderer> renderer;
    std::unique_ptr<RoomPlayback> playback;
    std::unique_ptr<DeviceCapturePlayer> player;
    std::unique_ptr<MeasurementPageComponent> page;
    std::unique_ptr<Host> host;
};
} // namespace measurementwindowtest
