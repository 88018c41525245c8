// The measurement page in a real X window on the measurement manager over the simulated room (fake
// playback device, room renderer, fake capture), faster than real time.

#include "view/tests/gui/MeasurementWindowFixture.h"

namespace
{
using namespace measurementwindowtest;

// Takes one picture for each pairing of three rooms and three view modes, nine in all. No sound is
// needed, so startRoom is not called.
TEST_F(MeasurementWindow, ThreeRoomsInThreeViews)
{
    openPage();
    auto& rooms = page->getRooms();
    const char* viewNames[] = {"top", "front", "oblique"};
    for (const auto type : {roomChair, roomSofa, roomAuditorium})
    {
        click(*rooms.getRooms().at(type)->roomButton);
        ASSERT_TRUE(waitFor([&] { return rooms.selectedRoom == type; }));
        for (int mode = 1; mode <= 3; ++mode)
        {
            // The synchronous notification runs the switch's listeners before returning, so the
            // view mode can be checked on the next line without a wait.
            roomView().dimensionsSwitch->comboBox.setSelectedId(mode, juce::sendNotificationSync);
            ASSERT_EQ(roomView().room->getViewMode(), mode);
            // Combo box ids start at 1 because JUCE keeps 0 for no selection, hence mode - 1: mode
            // 3 gives index 2, "oblique".
            screenshot(*host, roomName(type).toLowerCase() + "-" + viewNames[mode - 1]);
        }
    }
}

// Follows position 0 through ready, measuring, processing and passed, adds positions 1 and 2, then
// removes 1, 2 and 0 to see what changes while measurements remain and what changes with the last
// one.
TEST_F(MeasurementWindow, MeasuresFollowsAndRemovesPositions)
{
    startRoom();
    openPage();
    ASSERT_EQ(roomView().positionState(0), positionReady);
    EXPECT_FALSE(filterDesignUnlocked());

    click(page->getStartButton());
    // The warning comes with the click's handling, which a busy machine may deliver a little later.
    EXPECT_TRUE(waitFor([&] { return hasBox("IMPORTANT!"); }));
    ASSERT_TRUE(waitFor([&] { return buttonText() == "Stop"; }));
    // The room view marks the position; the waveform follows the recording as it grows.
    EXPECT_TRUE(waitFor([&] { return roomView().positionState(0) == positionMeasuring; }));
    // The selected room is locked along with the others. The end of the test checks that the locks
    // are gone once no measurement is left.
    for (const auto& [type, view] : page->getRooms().getRooms())
        EXPECT_TRUE(view->roomButton->locked);
    ASSERT_TRUE(
        waitFor([&] { return page->getWaveform().isFollowing() && page->getWaveform().position > 0; }));
    // A starting point for the growth check: if early is 4800, the waveform has to pass 52800, one
    // more second of sound.
    const auto early = page->getWaveform().position;
    ASSERT_TRUE(waitFor([&] { return page->getWaveform().position > early + 48000; }));
    screenshot(*host, "recording");
    EXPECT_TRUE(waitFor([&] { return roomView().positionState(0) == positionProcessing; }));
    EXPECT_TRUE(waitFor([&] { return roomView().positionState(1) == positionReady; }));
    ASSERT_TRUE(waitFor([&] { return roomView().positionState(0) == positionPassed; }));
    EXPECT_TRUE(waitFor([&] { return buttonText() == "Start" && !page->getWaveform().isFollowing(); }));
    EXPECT_TRUE(waitFor([&] { return filterDesignUnlocked(); }));

    // Later positions start without the warning.
    const auto boxesBefore = dialogs.boxes().size();
    measureNext();
    measureNext();
    // The count taken before already includes the first run's warning, so an equal count means
    // that neither later run showed a box.
    EXPECT_EQ(dialogs.boxes().size(), boxesBefore);
    EXPECT_EQ(ovrin::OvrinFileManager::getInstance()->getDocument()->getMeasurementIds(),
              (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(roomView().positionState(3), positionReady);
    // Lets the background jobs finish, so that the picture and the removals below start from a
    // settled state.
    ASSERT_TRUE(waitFor([] { return DspJobManager::getInstance()->getBusyCount() == 0; }));
    screenshot(*host, "after-three-positions");

    // A measured position shows its recording; removing it recomputes the channels.
    click(*roomView().microphones[1]);
    ASSERT_TRUE(waitFor([&] { return page->getWaveform().source != nullptr; }));
    screenshot(*host, "delete-button");
    removeWithClicks(1);
    EXPECT_TRUE(hasBox("Delete measurement"));
    // Read without a wait: the waveform has to be empty by the time the marker leaves the passed
    // state, while the recomputing checked next is still under way.
    EXPECT_EQ(page->getWaveform().source, nullptr);
    EXPECT_TRUE(roomView().removing);
    ASSERT_TRUE(waitFor([&] { return !roomView().removing; }));
    // The gap is offered again although position 2 is still taken.
    EXPECT_EQ(roomView().positionState(1), positionReady);
    // Positions 0 and 2 remain, so the filter design keeps its basis and stays unlocked.
    EXPECT_TRUE(filterDesignUnlocked());
    ASSERT_TRUE(waitFor([] { return DspJobManager::getInstance()->getBusyCount() == 0; }));

    removeWithClicks(2);
    ASSERT_TRUE(waitFor([&] { return !roomView().removing; }));
    ASSERT_TRUE(waitFor([] { return DspJobManager::getInstance()->getBusyCount() == 0; }));

    // The last one: the waveform is cleared, the rooms unlock and the workflow goes back.
    click(*roomView().microphones[0]);
    ASSERT_TRUE(waitFor([&] { return page->getWaveform().source != nullptr; }));
    removeWithClicks(0);
    // Unlike after the two earlier removals, nothing is awaited here: the checks down to the end
    // have to hold as soon as the last marker has left the passed state.
    EXPECT_EQ(page->getWaveform().source, nullptr);
    EXPECT_TRUE(ovrin::OvrinFileManager::getInstance()->getDocument()->getMeasurementIds().empty());
    for (const auto& [type, view] : page->getRooms().getRooms())
        EXPECT_FALSE(view->roomButton->locked);
    EXPECT_FALSE(filterDesignUnlocked());
    EXPECT_EQ(roomView().positionState(0), positionReady);
}

// Puts an empty measurement straight into the document, which is enough for a passed marker, so
// neither a device nor a recording is needed.
TEST_F(MeasurementWindow, AnotherMarkersClickHidesTheDeleteButton)
{
    auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
    {
        // The measurements are changed under the document's mutex; the inner block releases it
        // before the page is opened and reads them.
        const juce::ScopedLock sl(document->mutex);
        document->measurements[0] = new ovrin::MultiChannelMeasurement();
    }
    openPage();
    ASSERT_EQ(roomView().positionState(0), positionPassed);
    ASSERT_EQ(roomView().positionState(1), positionReady);
    for (const unsigned other : {1u, 2u}) // READY, NOT TAKEN
    {
        click(*roomView().microphones[0]);
        ASSERT_TRUE(waitFor([&] { return roomView().deleteButton->isVisible(); }));
        click(*roomView().microphones[other]);
        // Checking clickedPosition as well proves that the click reached the other marker, rather
        // than the button being hidden for another reason.
        EXPECT_TRUE(waitFor(
            [&] { return roomView().clickedPosition == other && !roomView().deleteButton->isVisible(); }))
            << "after a click on marker " << other;
    }
    screenshot(*host, "delete-button-hidden");
    // Moving to another marker must neither ask about a deletion nor carry one out.
    EXPECT_TRUE(dialogs.boxes().empty());
    EXPECT_EQ(document->getMeasurementIds(), (std::vector<uint32_t>{0}));
}

// Checks that stopping does not block the message thread: while the run is ending on its worker, a
// posted function still runs and a message box is still answered. The button may turn back to
// "Start" only after that.
TEST_F(MeasurementWindow, StopReturnsAtOnceAndTheButtonTurnsOnTheStoppedMessage)
{
    // Atomic because the device hook uses these two on a worker. The plain variables below are
    // written by the posted function on the message thread, where the test also reads them.
    std::atomic<bool> armed{false};
    std::atomic<bool> answeredInTime{false};
    bool jobRunningThen = false;
    juce::String buttonThen;
    startRoom(
        [&](velumo_io::testing::FakeDevice& fake)
        {
            return std::make_unique<HookedDevice>(
                fake, std::function<void()>{},
                [&]
                {
                    // Calls before arming do nothing, and the exchange lets just one call through
                    // after it.
                    if (!armed.exchange(false))
                        return;
                    // The run ends on a worker: a function it posts runs while the job has not ended,
                    // and a box it asks for is answered.
                    auto ran = std::make_shared<std::promise<void>>();
                    // The posted function holds a share of the promise, so it can still set it if
                    // it runs after the hook has stopped waiting.
                    auto done = ran->get_future();
                    juce::MessageManager::callAsync(
                        [&, ran]
                        {
                            jobRunningThen = MeasurementManager::getInstance()->getNumJobs() > 0;
                            buttonThen = buttonText();
                            ran->set_value();
                        });
                    // If the click handler held the message thread until the run ended, the posted
                    // function could not run, and this would time out after 4000 ms with false.
                    answeredInTime =
                        done.wait_for(std::chrono::milliseconds(4000)) == std::future_status::ready;
                    showMessageBoxFromAnyThread(juce::MessageBoxIconType::InfoIcon, "Stopping",
                                                "The run ends");
                });
        });
    openPage();
    click(page->getStartButton());
    ASSERT_TRUE(waitFor([&] { return buttonText() == "Stop" && roomView().measuring; }));
    ASSERT_TRUE(waitFor([&] { return page->getWaveform().position > 48000; }));
    // Armed after the run is well under way and just before the stopping click, so hook calls made
    // during the start are ignored.
    armed = true;
    click(page->getStartButton());
    ASSERT_TRUE(waitFor([&] { return buttonText() == "Start"; }));
    EXPECT_TRUE(answeredInTime);
    EXPECT_TRUE(jobRunningThen);
    // The button still read "Stop" while the job was running, so its change belongs to the end of
    // the run and not to the click.
    EXPECT_EQ(buttonThen, "Stop");
    EXPECT_TRUE(hasBox("Stopping"));
    ASSERT_TRUE(waitFor([] { return MeasurementManager::getInstance()->getNumJobs() == 0; }));
    // A stopped run leaves no measurement behind, and its position can be used again.
    EXPECT_TRUE(ovrin::OvrinFileManager::getInstance()->getDocument()->getMeasurementIds().empty());
    EXPECT_EQ(roomView().positionState(0), positionReady);
    EXPECT_FALSE(roomView().measuring);
}

// A run that ends before anything plays (the device's sweep lacks its periods) hands the button back
// to "Start", and the user can start again at once.
TEST_F(MeasurementWindow, ARunEndedBeforePlayingReturnsToStart)
{
    auto script = playbackScript();
    script.capabilities = velumo_io::Capability_kCapture;
    script.playableStimuli = {velumo_io::Device::kSineLogSweep};
    // Stimulus texts are looked up by stimulus and sample rate. This one has no entry for the
    // periods, which leads to the error text checked below.
    script.stimulusTexts[velumo_io::Device::kSineLogSweep][48000] =
        "StartFreq=20;EndFreq=20000;Length=48000;Silence=9600;Fade=2";
    usePlaybackDevice(script);
    openPage();
    auto errorBoxes = [&]
    {
        // Held in one variable so that begin and end belong to the same container.
        const auto boxes = dialogs.boxes();
        return std::count_if(boxes.begin(), boxes.end(),
                             [](const auto& box) { return box.title == "Measurement Error"; });
    };
    // Counting boxes tells the second error from the first, as both have the same title: attempt 2
    // needs a count of 2.
    for (int attempt = 1; attempt <= 2; ++attempt)
    {
        click(page->getStartButton());
        ASSERT_TRUE(waitFor([&] { return errorBoxes() == attempt; })) << attempt;
        // Waits for the job to be gone as well as for the button, so the next click meets an idle
        // manager.
        ASSERT_TRUE(waitFor(
            [&] { return buttonText() == "Start" && MeasurementManager::getInstance()->getNumJobs() == 0; }))
            << attempt;
        EXPECT_FALSE(roomView().measuring);
    }
    EXPECT_EQ(dialogs.boxes().back().text, "Device stimuli parameters lacking one or more required entries");
    // The device's call log shows that neither attempt got as far as playing.
    EXPECT_EQ(log->count("playStimulus"), 0u);
    screenshot(*host, "run-ended-before-playing");
}

TEST_F(MeasurementWindow, ARefusedStartLeavesStartAndTheLimitHidesIt)
{
    // Set before the page opens. With a limit of 1, the first passed position already reaches it.
    SettingsManager::userSettings().setValue(settingkeys::maxNumberOfMeasurements, 1);
    openPage();
    // No playback device: the manager refuses.
    click(page->getStartButton());
    ASSERT_TRUE(waitFor([&] { return hasBox("Measurement start failed"); }));
    EXPECT_EQ(buttonText(), "Start");
    EXPECT_EQ(MeasurementManager::getInstance()->getNumJobs(), 0);

    // The page stays open while the device and the room arrive, so the same button that was
    // refused now starts a run.
    startRoom();
    click(page->getStartButton());
    ASSERT_TRUE(waitFor([&] { return buttonText() == "Stop"; }));
    // A removal while the measurement runs is refused.
    ASSERT_TRUE(waitFor([&] { return roomView().measuring; }));
    // The marker is set by hand and the removal called directly, so the refusal is tested without
    // a delete button having to be on screen.
    roomView().clickedPosition = 0;
    roomView().removeMeasurement();
    ASSERT_TRUE(waitFor([&] { return hasBox("Remove measurement"); }));
    EXPECT_EQ(dialogs.boxes().back().text,
              "A measurement is being taken. Please, wait for it to complete and try again");

    ASSERT_TRUE(waitFor([&] { return roomView().positionState(0) == positionPassed; }));
    // One measurement against a limit of 1 hides the button; the removal below brings the count
    // back to 0 and the button with it.
    ASSERT_TRUE(waitFor([&] { return !page->getStartButton().isVisible(); }));
    EXPECT_TRUE(roomView().limitFlag);
    ASSERT_TRUE(waitFor([] { return DspJobManager::getInstance()->getBusyCount() == 0; }));
    screenshot(*host, "limit-reached");

    removeWithClicks(0);
    EXPECT_TRUE(waitFor([&] { return page->getStartButton().isVisible(); }));
    EXPECT_FALSE(roomView().limitFlag);
}
} // namespace
