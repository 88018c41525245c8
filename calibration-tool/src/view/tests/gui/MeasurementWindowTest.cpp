// The measurement page in a real X window, driven by real pointer events (xdotool), on the real
// measurement manager over the simulated room (fake playback device, room renderer, fake capture),
// faster than real time. Screenshots are saved under <build>/test-artefacts/measurement-page.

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
#include "view/tests/support/XWindowDriver.h"
#include "view/windows/OvrinLookAndFeel.h"
#include "view/windows/ProgressWindow.h"
#include "view/windows/WorkflowManager.h"

#include <gtest/gtest.h>
#include <simroom/SimulatedRoom.h>

#include <future>
#include <unistd.h>

namespace
{
using namespace xwindowtest;
using namespace measurementtest;

constexpr double rate = 48000.0;

/** A 5.1 room with one listening position. */
simroom::RoomSettings roomSettings()
{
    simroom::RoomSettings s;
    s.seed = 20;
    s.layout = simroom::SpeakerLayout::Surround51;
    s.numListeningPositions = 1;
    return s;
}

/** A top-level window holding the page. */
class Host : public juce::Component
{
public:
    explicit Host(juce::Component& content)
    {
        setName("Measurements");
        setBounds(30, 30, 1000, 640);
        addAndMakeVisible(content);
        content.setBounds(20, 20, 960, 600);
        setOpaque(true);
        addToDesktop(0);
        setVisible(true);
        currentWindow = this;
    }
    ~Host() override
    {
        currentWindow = nullptr;
        removeFromDesktop();
    }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::white); }
};

/** A real press and release at the centre of component; waits until JUCE saw the pointer there. */
void click(juce::Component& component)
{
    const auto at = component.getScreenBounds().getCentre();
    run("xdotool mousemove " + juce::String(at.x) + " " + juce::String(at.y) + " click 1");
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    EXPECT_TRUE(
        waitFor([&] { return source.getScreenPosition().roundToInt() == at && !source.isDragging(); }));
}

void screenshot(juce::Component& window, const juce::String& name)
{
    if (auto* peer = window.getPeer())
        peer->performAnyPendingRepaintsNow();
    testsupport::runMessageLoopFor(50);
    const auto folder = juce::File(VELUMO_BINARY_DIR).getChildFile("test-artefacts/measurement-page");
    folder.createDirectory();
    const auto file = folder.getChildFile(name + ".png");
    const auto area = window.getScreenBounds();
    run("import -window root -crop " + juce::String(area.getWidth()) + "x" + juce::String(area.getHeight()) +
        "+" + juce::String(area.getX()) + "+" + juce::String(area.getY()) + " +repage " +
        file.getFullPathName());
    EXPECT_TRUE(file.existsAsFile());
}

class MeasurementWindow : public MeasurementFixture
{
protected:
    void SetUp() override
    {
        if (!haveTools())
            GTEST_SKIP() << "needs a display, xdotool and ImageMagick's import";
        MeasurementFixture::SetUp();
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
        WorkflowManager::getInstance()->setStepPanel(steps.get());
        createWorkflowPages(*WorkflowManager::getInstance(), {});
        WorkflowManager::getInstance()->unlockThrough<MeasurementsPage>();
        ovrin::DataProxy::getInstance();
    }

    void TearDown() override
    {
        if (!haveTools())
            return;
        host.reset();
        page.reset();
        player.reset();
        MeasurementFixture::TearDown();
        WorkflowManager::getInstance(true);
        steps.reset();
        ovrin::DataProxy::setDspManagerHooks({});
        ovrin::DataProxy::setWorkflowHooks({});
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        juce::LocalisedStrings::setCurrentMappings(nullptr);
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
        ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return player->getRecorded() >= 48000; }));
    }

    void openPage()
    {
        page = std::make_unique<MeasurementPageComponent>();
        host = std::make_unique<Host>(*page);
        run("xdotool search --sync --onlyvisible --pid " + juce::String((int)getpid()));
    }

    MeasurementWidget& roomView() { return *page->getRooms().getSelectedRoomView(); }
    juce::String buttonText() { return page->getStartButton().getButtonText(); }
    bool filterDesignUnlocked()
    {
        auto* workflow = WorkflowManager::getInstance();
        return steps->steps[(size_t)workflow->indexOfPage<GraphPage>()].enabled;
    }
    bool hasBox(const juce::String& title)
    {
        for (const auto& box : dialogs.boxes())
            if (box.title == title)
                return true;
        return false;
    }

    /** Start at the next free position; waits until its processing has ended. */
    void measureNext()
    {
        const auto position = roomView().nextFreePosition();
        click(page->getStartButton());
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
        dialogs.answerNext(true);
        click(*roomView().deleteButton);
        ASSERT_TRUE(waitFor([&, position] { return roomView().positionState(position) != positionPassed; }));
    }

    OvrinLookAndFeel lookAndFeel;
    juce::InterProcessLock pointer{"VelumoTestPointer"};
    std::unique_ptr<ProgressWindow> steps;
    std::unique_ptr<simroom::SimulatedRoom> room;
    std::unique_ptr<simroom::StreamingRenderer> renderer;
    std::unique_ptr<RoomPlayback> playback;
    std::unique_ptr<DeviceCapturePlayer> player;
    std::unique_ptr<MeasurementPageComponent> page;
    std::unique_ptr<Host> host;
};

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
            roomView().dimensionsSwitch->comboBox.setSelectedId(mode, juce::sendNotificationSync);
            ASSERT_EQ(roomView().room->getViewMode(), mode);
            screenshot(*host, roomName(type).toLowerCase() + "-" + viewNames[mode - 1]);
        }
    }
}

TEST_F(MeasurementWindow, MeasuresFollowsAndRemovesPositions)
{
    startRoom();
    openPage();
    ASSERT_EQ(roomView().positionState(0), positionReady);
    EXPECT_FALSE(filterDesignUnlocked());

    click(page->getStartButton());
    EXPECT_TRUE(hasBox("IMPORTANT!"));
    ASSERT_TRUE(waitFor([&] { return buttonText() == "Stop"; }));
    // The room view marks the position; the waveform follows the recording as it grows.
    EXPECT_TRUE(waitFor([&] { return roomView().positionState(0) == positionMeasuring; }));
    for (const auto& [type, view] : page->getRooms().getRooms())
        EXPECT_TRUE(view->roomButton->locked);
    ASSERT_TRUE(
        waitFor([&] { return page->getWaveform().isFollowing() && page->getWaveform().position > 0; }));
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
    EXPECT_EQ(dialogs.boxes().size(), boxesBefore);
    EXPECT_EQ(ovrin::OvrinFileManager::getInstance()->getDocument()->getMeasurementIds(),
              (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(roomView().positionState(3), positionReady);
    ASSERT_TRUE(waitFor([] { return DspJobManager::getInstance()->getBusyCount() == 0; }));
    screenshot(*host, "after-three-positions");

    // A measured position shows its recording; removing it recomputes the channels.
    click(*roomView().microphones[1]);
    ASSERT_TRUE(waitFor([&] { return page->getWaveform().source != nullptr; }));
    screenshot(*host, "delete-button");
    removeWithClicks(1);
    EXPECT_TRUE(hasBox("Delete measurement"));
    EXPECT_EQ(page->getWaveform().source, nullptr);
    EXPECT_TRUE(roomView().removing);
    ASSERT_TRUE(waitFor([&] { return !roomView().removing; }));
    EXPECT_EQ(roomView().positionState(1), positionReady);
    EXPECT_TRUE(filterDesignUnlocked());
    ASSERT_TRUE(waitFor([] { return DspJobManager::getInstance()->getBusyCount() == 0; }));

    removeWithClicks(2);
    ASSERT_TRUE(waitFor([&] { return !roomView().removing; }));
    ASSERT_TRUE(waitFor([] { return DspJobManager::getInstance()->getBusyCount() == 0; }));

    // The last one: the waveform is cleared, the rooms unlock and the workflow goes back.
    click(*roomView().microphones[0]);
    ASSERT_TRUE(waitFor([&] { return page->getWaveform().source != nullptr; }));
    removeWithClicks(0);
    EXPECT_EQ(page->getWaveform().source, nullptr);
    EXPECT_TRUE(ovrin::OvrinFileManager::getInstance()->getDocument()->getMeasurementIds().empty());
    for (const auto& [type, view] : page->getRooms().getRooms())
        EXPECT_FALSE(view->roomButton->locked);
    EXPECT_FALSE(filterDesignUnlocked());
    EXPECT_EQ(roomView().positionState(0), positionReady);
}

TEST_F(MeasurementWindow, StopReturnsAtOnceAndTheButtonTurnsOnTheStoppedMessage)
{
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
                    if (!armed.exchange(false))
                        return;
                    // The run ends on a worker: a function it posts runs while the job has not ended,
                    // and a box it asks for is answered.
                    auto ran = std::make_shared<std::promise<void>>();
                    auto done = ran->get_future();
                    juce::MessageManager::callAsync(
                        [&, ran]
                        {
                            jobRunningThen = MeasurementManager::getInstance()->getNumJobs() > 0;
                            buttonThen = buttonText();
                            ran->set_value();
                        });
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
    armed = true;
    click(page->getStartButton());
    ASSERT_TRUE(waitFor([&] { return buttonText() == "Start"; }));
    EXPECT_TRUE(answeredInTime);
    EXPECT_TRUE(jobRunningThen);
    EXPECT_EQ(buttonThen, "Stop");
    EXPECT_TRUE(hasBox("Stopping"));
    ASSERT_TRUE(waitFor([] { return MeasurementManager::getInstance()->getNumJobs() == 0; }));
    EXPECT_TRUE(ovrin::OvrinFileManager::getInstance()->getDocument()->getMeasurementIds().empty());
    EXPECT_EQ(roomView().positionState(0), positionReady);
    EXPECT_FALSE(roomView().measuring);
}

TEST_F(MeasurementWindow, ARefusedStartLeavesStartAndTheLimitHidesIt)
{
    SettingsManager::userSettings().setValue(settingkeys::maxNumberOfMeasurements, 1);
    openPage();
    // No playback device: the manager refuses.
    click(page->getStartButton());
    ASSERT_TRUE(waitFor([&] { return hasBox("Measurement start failed"); }));
    EXPECT_EQ(buttonText(), "Start");
    EXPECT_EQ(MeasurementManager::getInstance()->getNumJobs(), 0);

    startRoom();
    click(page->getStartButton());
    ASSERT_TRUE(waitFor([&] { return buttonText() == "Stop"; }));
    // A removal while the measurement runs is refused.
    ASSERT_TRUE(waitFor([&] { return roomView().measuring; }));
    roomView().clickedPosition = 0;
    roomView().removeMeasurement();
    ASSERT_TRUE(waitFor([&] { return hasBox("Remove measurement"); }));
    EXPECT_EQ(dialogs.boxes().back().text,
              "A measurement is being taken. Please, wait for it to complete and try again");

    ASSERT_TRUE(waitFor([&] { return roomView().positionState(0) == positionPassed; }));
    ASSERT_TRUE(waitFor([&] { return !page->getStartButton().isVisible(); }));
    EXPECT_TRUE(roomView().limitFlag);
    ASSERT_TRUE(waitFor([] { return DspJobManager::getInstance()->getBusyCount() == 0; }));
    screenshot(*host, "limit-reached");

    removeWithClicks(0);
    EXPECT_TRUE(waitFor([&] { return page->getStartButton().isVisible(); }));
    EXPECT_FALSE(roomView().limitFlag);
}
} // namespace
