// Projects loaded through the step panel while a page of the workflow is shown, in a real window
// driven by real pointer and key events:
// - on the measurements page the next take is recorded with the loaded project's microphone, at the
//   loaded project's rate. Project A records "Mic A" at 48 kHz; project B records "Mic B" at
//   44.1 kHz, and only "Mic B" hears the simulated room;
// - a project whose microphone is not on this machine keeps naming it and its channel, whichever
//   page it is loaded on and shown with, until the user chooses another input;
// - a project loaded while its device refuses to start gives the user one box and asks the device
//   once.

// Before the fixture, which brings in X11's headers (their macros clash with JUCE's key names).
#include "view/pages/InputsPageComponent.h"
#include "view/pages/LevelsPageComponent.h"

#include "view/tests/gui/MeasurementWindowFixture.h"
#include "view/tests/support/StepsAndPage.h"

#include "audio/testsupport/FakeAudioDeviceType.h"
#include "model/tests/ProjectFixtures.h"
#include "utils/testsupport/TemporaryFolder.h"
#include "view/pages/LevelsPage.h"
#include "view/pages/MeasurementsPage.h"
#include "view/windows/DesktopServices.h"

#include <chrono>
#include <thread>

namespace
{
using namespace measurementwindowtest;

constexpr std::uint32_t rateA = 48000, rateB = 44100;

/** Gives script the filter topology a unit of this system answers at the projects' rate: the load
    asks a device that says it is connected for it, to learn whether the unit still answers. */
void answerTheTopology(velumo_io::testing::FakeDeviceScript& script)
{
    script.topologies["FIIR"][rateA] = "NbrOfFIRTaps=1000;NbrOfIIRSections=30";
}

/** Answers the file chooser with one file. */
class ChoosingDesktop : public DesktopServices
{
public:
    juce::File chooseFile(const juce::String&, const juce::File&, const juce::String&, bool) override
    {
        return next;
    }
    bool openInBrowser(const juce::URL&) override { return true; }
    juce::File next;
};

juce::Component* findNamed(juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
    {
        if (child->getName() == name)
            return child;
        if (auto* found = findNamed(*child, name))
            return found;
    }
    return nullptr;
}

/** Lets every fake input of the list stream freely once it is opened, as a real input does, at its
    pace: real time, or as fast as its input source delivers. */
class InputRunner : private juce::Timer
{
public:
    InputRunner(velumo::test::FakeAudioDeviceType& t, std::vector<std::pair<juce::String, bool>> inputs)
        : type(t), paces(std::move(inputs))
    {
        startTimer(10);
    }
    ~InputRunner() override { stopTimer(); }

private:
    void timerCallback() override
    {
        for (const auto& [name, realTime] : paces)
        {
            // A device object is known by its state, not its address: a reopened input may be a new
            // object where an old one was.
            auto* device = type.findDevice(name);
            if (device != nullptr && device->isPlaying() && !device->isRunningFreely())
                device->runFreely(realTime);
        }
    }
    velumo::test::FakeAudioDeviceType& type;
    const std::vector<std::pair<juce::String, bool>> paces;
};

/**
    The step panel and the workflow's pages in a real window, over the amplifier (a FakeDevice with
    the project's 5.1 layout, current at 48 kHz) and the fake inputs a test adds. The current
    project plays through the amplifier; projects are loaded by clicking "Load" in the step panel.
*/
class StepPanelWindow : public MeasurementWindow
{
protected:
    void SetUp() override
    {
        MeasurementWindow::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        folder = testsupport::createTemporaryFolder("velumo-load-through-the-step-panel");

        AudioManager::getInstance()->setSampleRate(rateA);
        auto amp = playbackScript();
        amp.outputChannelNames[3] = "LFE#SUB"; // the device's layout is the project's 5.1
        usePlaybackDevice(amp, 0);             // captures through local inputs
        addInputs();
        capture->manager->scanCaptureDevices();

        layout = std::make_unique<StepsAndPage>(*steps);
        host = std::make_unique<Host>(*layout);
        auto* workflow = WorkflowManager::getInstance();
        workflow->setContentArea(&layout->area);
        run("xdotool search --sync --onlyvisible --pid " + juce::String((int)getpid()));

        auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
        document->playback = "Fake:" + juce::String(playbackScript().name);
        document->recChannel = 1u;
    }

    void TearDown() override
    {
        if (!haveTools())
            return;
        MeasurementManager::getInstance()->stopMeasurement();
        WorkflowManager::getInstance()->setContentArea(nullptr);
        host.reset();
        layout.reset();
        runner.reset();
        capture->manager->setParameters(-1, 0, 0.0);
        MeasurementWindow::TearDown();
        folder.deleteRecursively();
    }

    /** Adds the test's fake inputs to the capture's device type, and the runner that streams them. */
    virtual void addInputs() = 0;

    /** The input the user chose for the current project on the microphone page. */
    void chooseInput(const juce::String& input)
    {
        capture->manager->currentInput.store(
            CaptureManager::findInput(capture->manager->getCaptureDevices(), input));
    }

    void loadThroughTheStepPanel(const juce::File& file, const juce::String& title)
    {
        desktop.next = file;
        click(steps->loadButton);
        ASSERT_TRUE(waitFor(
            [&]
            {
                return ovrin::OvrinFileManager::getInstance()->getDocument()->title.get() == title &&
                       steps->loadButton.isEnabled();
            }))
            << boxTexts();
    }

    /** Clicks the step of page P in the step panel. */
    template <typename P> void clickStep()
    {
        auto* workflow = WorkflowManager::getInstance();
        const int index = workflow->indexOfPage<P>();
        const auto at =
            steps->getScreenPosition() +
            juce::Point<int>(100, ProgressWindow::firstRowTop + index * ProgressWindow::rowHeight +
                                      ProgressWindow::rowHeight / 2);
        run("xdotool mousemove " + juce::String(at.x) + " " + juce::String(at.y - 1));
        run("xdotool mousemove " + juce::String(at.x) + " " + juce::String(at.y) + " click 1");
        ASSERT_TRUE(waitFor([&] { return workflow->getCurrentPageIndex() == index; }));
    }

    /** Page P of the workflow. */
    template <typename P> static P* pageOf()
    {
        auto* workflow = WorkflowManager::getInstance();
        return dynamic_cast<P*>(workflow->getPage(workflow->indexOfPage<P>()));
    }

    juce::String openInputName() const
    {
        auto* input = capture->manager->getInputDevice();
        return input != nullptr && input->isPlaying() ? input->getName() : juce::String();
    }

    juce::String boxTexts()
    {
        juce::StringArray texts;
        for (const auto& box : dialogs.boxes())
            texts.add(box.title + ": " + box.text);
        return texts.joinIntoString(" | ");
    }

    juce::File folder;
    ChoosingDesktop desktop;
    ScopedDesktopServices installed{desktop};
    std::unique_ptr<InputRunner> runner;
    std::unique_ptr<StepsAndPage> layout;
};

struct LoadCase
{
    const char* name;
    /** B holds a measured position 0 (its rate is fixed), else its filter rates choose the rate. */
    bool measured;
    /** B is loaded while the levels page is shown; the user then goes to the measurements page. */
    bool fromTheLevelsPage = false;
};

class ProjectLoadOnTheMeasurementsPage : public StepPanelWindow,
                                         public ::testing::WithParamInterface<LoadCase>
{
protected:
    void addInputs() override
    {
        room = std::make_unique<simroom::SimulatedRoom>(roomSettings());
        renderer = std::make_unique<simroom::StreamingRenderer>(*room, 0, rateB);
        playback = std::make_unique<RoomPlayback>(*device, *capture->manager);

        // "Mic A" hears nothing; "Mic B" hears the room, rendered block by block as it asks for them.
        capture->type->addDevice(velumo::test::CaptureFixture::interface("Mic A", 1));
        auto micB = velumo::test::CaptureFixture::interface("Mic B", 1);
        micB.input = [this](int channel, std::int64_t firstSample, float* dest, int n)
        {
            if (channel != 0)
                return;
            if (micBStarted)
                playback->afterBlock(); // the previous block has been recorded
            micBStarted = true;
            playback->beforeBlock(firstSample);
            renderer->pull(*playback, dest, n);
            if (!playback->isActive())
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        };
        capture->type->addDevice(micB);

        // The inputs stream from the moment the capture opens them: "Mic A" at its own pace,
        // "Mic B" as fast as the room is rendered.
        runner = std::make_unique<InputRunner>(
            *capture->type, std::vector<std::pair<juce::String, bool>>{{"Mic A", true}, {"Mic B", false}});
    }

    void SetUp() override
    {
        StepPanelWindow::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;

        // Both projects play through the amplifier; B's filters are designed at its rate.
        auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
        const auto fileA = folder.getChildFile("A.oprj");
        fileB = folder.getChildFile("B.oprj");
        makeProject(*document, "A", "Mic A", rateA);
        chooseInput("Mic A");
        ASSERT_TRUE(document->saveDocument(fileA, nullptr).wasOk());

        if (GetParam().measured)
        {
            // B measured at its first position with its own set-up, then A loaded and shown.
            makeProject(*document, "B", "Mic B", rateB);
            chooseInput("Mic B");
            ASSERT_NO_FATAL_FAILURE(showMeasurementsPage());
            ASSERT_NO_FATAL_FAILURE(measure(0));
            ASSERT_TRUE(document->saveDocument(fileB, nullptr).wasOk());
            ASSERT_NO_FATAL_FAILURE(loadThroughTheStepPanel(fileA, "A"));
            measurements->activate(); // as showing the page again does
        }
        else
        {
            ovrin::OvrinDocument::Ptr b(new ovrin::OvrinDocument());
            ASSERT_TRUE(b->loadDocument(fileA, nullptr).wasOk());
            makeProject(*b, "B", "Mic B", rateB);
            ASSERT_TRUE(b->saveDocument(fileB, nullptr).wasOk());
            ASSERT_NO_FATAL_FAILURE(showMeasurementsPage());
        }
        ASSERT_EQ(ovrin::OvrinFileManager::getInstance()->getDocument()->title.get(), "A");
        ASSERT_TRUE(waitFor([&] { return openInputName() == "Mic A" && device->streamingRate() == rateA; }));
        ovrin::OvrinFileManager::getInstance()->getDocument()->setModified(false);
    }

    /** The project recorded with input at rate, its filters designed at that rate. */
    void makeProject(ovrin::OvrinDocument& project, const juce::String& title, const juce::String& input,
                     std::uint32_t rate)
    {
        project.title = title;
        project.record = input;
        project.srPlay = rate;
        project.srCapture = rate;
        project.filterSampleRates = std::vector<std::uint32_t>{rate};
    }

    void showMeasurementsPage()
    {
        auto* workflow = WorkflowManager::getInstance();
        workflow->goToPage(workflow->indexOfPage<MeasurementsPage>(), false);
        measurements = dynamic_cast<MeasurementsPage*>(workflow->getPage(workflow->getCurrentPageIndex()));
        ASSERT_NE(measurements, nullptr);
        ASSERT_NE(measurements->getComponent(), nullptr);
    }

    /** Clicks Start and waits for the take at position to pass. */
    void measure(unsigned position)
    {
        ASSERT_EQ(rooms().nextFreePosition(), position);
        click(component().getStartButton());
        ASSERT_TRUE(waitFor([&] { return rooms().positionState(position) == positionMeasuring; }))
            << boxTexts();
        whileRecording();
        ASSERT_TRUE(waitFor([&] { return rooms().positionState(position) == positionPassed; }))
            << "state " << rooms().positionState(position) << " " << boxTexts();
        ASSERT_TRUE(waitFor([] { return DspJobManager::getInstance()->getBusyCount() == 0; }));
    }

    /** Run while a take records. */
    std::function<void()> whileRecording = [] {
    };

    MeasurementPageComponent& component() const { return *measurements->getComponent(); }
    MeasurementWidget& rooms() const { return *component().getRooms().getSelectedRoomView(); }

    juce::File fileB;
    std::atomic<bool> micBStarted{false};
    MeasurementsPage* measurements = nullptr;
};

TEST_P(ProjectLoadOnTheMeasurementsPage, TheNextTakeUsesTheLoadedProjectsInputAndRate)
{
    if (GetParam().fromTheLevelsPage)
    {
        ASSERT_NO_FATAL_FAILURE(clickStep<LevelsPage>());
    }
    screenshot(*host, juce::String("before-load-") + GetParam().name);
    ASSERT_NO_FATAL_FAILURE(loadThroughTheStepPanel(fileB, "B"));
    screenshot(*host, juce::String("loaded-") + GetParam().name);
    if (GetParam().fromTheLevelsPage)
    {
        // The levels page plays its test signals and shows the input level with B's set-up.
        EXPECT_TRUE(waitFor([&] { return openInputName() == "Mic B" && device->streamingRate() == rateB; }))
            << openInputName() << " at " << (int)device->streamingRate();
        // The start-up gain of +20 dB clips the room: a double click brings it to 0 dB.
        auto* workflow = WorkflowManager::getInstance();
        auto* levels = dynamic_cast<LevelsPage*>(workflow->getPage(workflow->indexOfPage<LevelsPage>()));
        ASSERT_NE(levels, nullptr);
        auto* slider = findNamed(*levels->getContent(), "InputGain");
        ASSERT_NE(slider, nullptr);
        const auto at = slider->getScreenBounds().getCentre();
        run("xdotool mousemove " + juce::String(at.x) + " " + juce::String(at.y) +
            " click --repeat 2 --delay 120 1");
        EXPECT_TRUE(waitFor([&] { return capture->manager->getInputGain() == 1.0f; }))
            << capture->manager->getInputGain();
        ASSERT_NO_FATAL_FAILURE(clickStep<MeasurementsPage>());
    }

    // While it records: the device plays at B's rate, and B's microphone records at it.
    bool checked = false;
    whileRecording = [&]
    {
        checked = true;
        EXPECT_EQ(AudioManager::getInstance()->getSampleRate(), rateB);
        EXPECT_EQ(device->streamingRate(), rateB);
        EXPECT_EQ(openInputName(), "Mic B");
        EXPECT_EQ(capture->manager->sampleRate.load(), (std::int32_t)rateB);
        if (auto* input = capture->manager->getInputDevice())
        {
            EXPECT_EQ(input->getCurrentSampleRate(), (double)rateB);
        }
    };
    // The room only reaches "Mic B": a take from another input does not pass.
    ASSERT_NO_FATAL_FAILURE(measure(GetParam().measured ? 1u : 0u));
    EXPECT_TRUE(checked);
    screenshot(*host, juce::String("measured-") + GetParam().name);

    const auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
    EXPECT_EQ(document->srPlay.get(), rateB);
    EXPECT_EQ(document->srCapture.get(), rateB);
    EXPECT_EQ(document->record.get(), "Mic B");
    EXPECT_FALSE(hasBox("Sample rate mismatch"));
}

INSTANTIATE_TEST_SUITE_P(Table, ProjectLoadOnTheMeasurementsPage,
                         ::testing::Values(LoadCase{"Unmeasured", false}, LoadCase{"Measured", true},
                                           LoadCase{"UnmeasuredFromTheLevelsPage", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

//==================================================================================================

/** Which page the workflow shows when the project is loaded. */
enum class Shown
{
    microphone,
    levels,
    measurements
};

struct PageCase
{
    const char* name;
    Shown page;
};

/** The user's own microphone here is "Mic A" (one channel); "Mic B" has two. "Elsewhere" was recorded
    on channel 2 of "Studio Mic", which is not on this machine. */
class ProjectWhoseMicrophoneIsNotHere : public StepPanelWindow, public ::testing::WithParamInterface<PageCase>
{
protected:
    void addInputs() override
    {
        capture->type->addDevice(velumo::test::CaptureFixture::interface("Mic A", 1));
        capture->type->addDevice(velumo::test::CaptureFixture::interface("Mic B", 2));
        runner = std::make_unique<InputRunner>(
            *capture->type, std::vector<std::pair<juce::String, bool>>{{"Mic A", true}, {"Mic B", true}});
    }

    void SetUp() override
    {
        StepPanelWindow::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        auto document = current();
        document->title = "Here";
        document->record = "Mic A";
        document->srPlay = rateA;
        document->srCapture = rateA;
        document->filterSampleRates = std::vector<std::uint32_t>{rateA};
        chooseInput("Mic A");
        const auto here = folder.getChildFile("Here.oprj");
        ASSERT_TRUE(document->saveDocument(here, nullptr).wasOk());

        ovrin::OvrinDocument::Ptr other(new ovrin::OvrinDocument());
        ASSERT_TRUE(other->loadDocument(here, nullptr).wasOk());
        other->title = "Elsewhere";
        other->record = "Studio Mic";
        other->recChannel = 2u;
        elsewhere = folder.getChildFile("Elsewhere.oprj");
        ASSERT_TRUE(other->saveDocument(elsewhere, nullptr).wasOk());
        document->setModified(false);
    }

    static ovrin::OvrinDocument::Ptr current()
    {
        return ovrin::OvrinFileManager::getInstance()->getDocument();
    }

    void show(Shown page)
    {
        switch (page)
        {
        case Shown::microphone:
            return clickStep<InputsPage>();
        case Shown::levels:
            return clickStep<LevelsPage>();
        case Shown::measurements:
            return clickStep<MeasurementsPage>();
        }
    }

    /** The project names its own microphone and channel, unmodified, and a save writes them. */
    void expectItsOwnMicrophone(const char* when)
    {
        SCOPED_TRACE(when);
        const auto document = current();
        EXPECT_EQ(document->record.get(), juce::String("Studio Mic"));
        EXPECT_EQ(document->recChannel.get(), 2u);
        EXPECT_FALSE(document->isModified());
        const auto saved = folder.getChildFile("saved.oprj");
        ASSERT_TRUE(document->saveDocument(saved, nullptr).wasOk());
        ovrin::OvrinDocument::Ptr reread(new ovrin::OvrinDocument());
        ASSERT_TRUE(reread->loadDocument(saved, nullptr).wasOk());
        EXPECT_EQ(reread->record.get(), juce::String("Studio Mic"));
        EXPECT_EQ(reread->recChannel.get(), 2u);
    }

    /** The capture records the input and channel the page shows: the microphone page's list, or the
        input the levels and measurement pages have opened. */
    void expectTheCaptureUses(Shown page, const juce::String& input, std::uint32_t mask)
    {
        if (page == Shown::microphone)
        {
            auto* panel = pageOf<InputsPage>()->getPanel();
            ASSERT_NE(panel, nullptr);
            EXPECT_TRUE(waitFor([&] { return panel->getDeviceList().getText().endsWith(input); }))
                << panel->getDeviceList().getText();
            EXPECT_EQ(capture->manager->getCurrentInputName(false), input);
        }
        else
        {
            EXPECT_TRUE(waitFor([&] { return openInputName() == input; })) << openInputName();
        }
        EXPECT_EQ(capture->manager->getChannelMask(), mask);
    }

    juce::File elsewhere;
};

TEST_P(ProjectWhoseMicrophoneIsNotHere, KeepsNamingItOnEveryPageUntilTheUserChoosesAnother)
{
    const auto loadedOn = GetParam().page;
    ASSERT_NO_FATAL_FAILURE(show(loadedOn));
    ASSERT_NO_FATAL_FAILURE(loadThroughTheStepPanel(elsewhere, "Elsewhere"));
    ASSERT_TRUE(waitFor([&] { return !dialogs.boxes().empty(); }));
    EXPECT_EQ(dialogs.boxes().back().text, "Load messages:\n- Recording device 'Studio Mic' currently not "
                                           "available\n- Project will use recording device 'Mic A'");
    // The channel the project has is beyond the one "Mic A" has: channel 1 records.
    expectTheCaptureUses(loadedOn, "Mic A", 1u);
    screenshot(*host, juce::String("elsewhere-loaded-") + GetParam().name);
    ASSERT_NO_FATAL_FAILURE(expectItsOwnMicrophone("after the load"));

    // The user goes on through the pages without choosing another input.
    for (const auto page : {Shown::microphone, Shown::levels, Shown::measurements})
    {
        ASSERT_NO_FATAL_FAILURE(show(page));
        expectTheCaptureUses(page, "Mic A", 1u);
    }
    ASSERT_NO_FATAL_FAILURE(expectItsOwnMicrophone("after the pages"));

    // The user chooses "Mic B" on the microphone page, with the keys: the project names it, and
    // its channel 2 is the one recorded.
    ASSERT_NO_FATAL_FAILURE(show(Shown::microphone));
    auto& list = pageOf<InputsPage>()->getPanel()->getDeviceList();
    click(list);
    const auto menuIsOpen = []
    {
        return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0;
    };
    ASSERT_TRUE(waitFor(menuIsOpen)) << "the list's menu did not open";
    run("xdotool key Escape");
    ASSERT_TRUE(waitFor([&] { return !menuIsOpen() && list.hasKeyboardFocus(false); }));
    run("xdotool key Down");
    ASSERT_TRUE(waitFor([&] { return list.getText().endsWith("Mic B"); })) << list.getText();
    EXPECT_EQ(current()->record.get(), juce::String("Mic B"));
    EXPECT_EQ(current()->recChannel.get(), 2u);
    EXPECT_TRUE(current()->isModified());
    expectTheCaptureUses(Shown::microphone, "Mic B", 2u);
    ASSERT_NO_FATAL_FAILURE(show(Shown::levels));
    expectTheCaptureUses(Shown::levels, "Mic B", 2u);
    EXPECT_EQ(current()->record.get(), juce::String("Mic B"));
    screenshot(*host, juce::String("elsewhere-mic-b-chosen-") + GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Table, ProjectWhoseMicrophoneIsNotHere,
                         ::testing::Values(PageCase{"MicrophonePage", Shown::microphone},
                                           PageCase{"LevelsPage", Shown::levels},
                                           PageCase{"MeasurementsPage", Shown::measurements}),
                         [](const auto& info) { return std::string(info.param.name); });

//==================================================================================================

/** A measured project is loaded again a minute after it was saved, but its device has gone meanwhile:
    it refuses every start with "Connection lost". The levels page was shown before (its channel map
    exists); the load happens on the page of the row. */
class ProjectLoadWithTheDeviceGone : public StepPanelWindow, public ::testing::WithParamInterface<PageCase>
{
protected:
    void addInputs() override
    {
        capture->type->addDevice(velumo::test::CaptureFixture::interface("Mic A", 1));
        runner = std::make_unique<InputRunner>(*capture->type,
                                               std::vector<std::pair<juce::String, bool>>{{"Mic A", true}});
    }

    void SetUp() override
    {
        StepPanelWindow::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
        document->title = "Saved";
        document->record = "Mic A";
        document->srPlay = rateA;
        document->srCapture = rateA;
        document->filterSampleRates = std::vector<std::uint32_t>{rateA};
        ovrin::MultiChannelMeasurement::Ptr take(new ovrin::MultiChannelMeasurement(6, false));
        for (std::uint32_t c = 0; c < 6; ++c)
        {
            auto* record = new ovrin::ChannelMeasurement();
            projecttest::fill(record->impresp, 64, (float)c);
            projecttest::fill(record->spectrum, 33, -3.0f);
            record->sr = rateA;
            take->setChannel(c, record);
        }
        document->setMeasurement(take, 0);
        device->updateScript(answerTheTopology);
        chooseInput("Mic A");
        saved = folder.getChildFile("Saved.oprj");
        ASSERT_TRUE(document->saveDocument(saved, nullptr).wasOk());
        document->title = "Working";
        document->setModified(false);
        // A real box runs the message loop while it is open: so does each box here.
        dialogs.keepBoxesOpenFor(200);
    }

    /** The boxes shown since the count given, as "title: text". */
    juce::StringArray boxesSince(std::size_t count) const
    {
        juce::StringArray texts;
        const auto boxes = dialogs.boxes();
        for (auto i = count; i < boxes.size(); ++i)
            texts.add(boxes[i].title + ": " + boxes[i].text);
        return texts;
    }

    void goTo(Shown page)
    {
        if (page == Shown::levels)
            clickStep<LevelsPage>();
        else
            clickStep<MeasurementsPage>();
    }

    juce::File saved;
};

TEST_P(ProjectLoadWithTheDeviceGone, GivesOneBoxAndOneStartForTheLoadAndForEachLaterAction)
{
    const auto loadedOn = GetParam().page;
    const auto other = loadedOn == Shown::levels ? Shown::measurements : Shown::levels;
    ASSERT_NO_FATAL_FAILURE(goTo(Shown::levels));
    ASSERT_NE(pageOf<LevelsPage>()->getPanel()->getChannelMaps(), nullptr);
    ASSERT_NO_FATAL_FAILURE(goTo(loadedOn));
    ASSERT_TRUE(waitFor([&] { return device->isStreaming(); }));

    device->updateScript(
        [](velumo_io::testing::FakeDeviceScript& script)
        {
            script.scriptedResults["start"] = velumo_io::Result_kFailed;
            script.lastError = "Connection lost";
        });
    log->clear();
    auto before = dialogs.boxes().size();
    ASSERT_NO_FATAL_FAILURE(loadThroughTheStepPanel(saved, "Saved"));
    testsupport::runMessageLoopFor(500); // what the load left for the message loop
    screenshot(*host, juce::String("gone-device-loaded-") + GetParam().name);

    // The load's report names the device, and says it all.
    auto shown = boxesSince(before);
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.size(), 1) << shown.joinIntoString(" | ");
    EXPECT_TRUE(shown[0].startsWith("Load project: Load messages:")) << shown[0];
    EXPECT_TRUE(shown[0].contains("- Playback device 'Room amp' cannot be opened")) << shown[0];
    EXPECT_EQ(log->count("start"), 1u) << "the load asked the gone device again and again";
    // The levels page builds its channel map once for the new project when it is shown, and waits
    // for its next showing when it is not (each build asks the device's attenuation range).
    EXPECT_EQ(log->count("getChannelMaxAttenuation"), loadedOn == Shown::levels ? 1u : 0u);

    // The user's next action asks the device once more, and tells its error once.
    log->clear();
    before = dialogs.boxes().size();
    ASSERT_NO_FATAL_FAILURE(goTo(other));
    testsupport::runMessageLoopFor(500);
    EXPECT_EQ(
        boxesSince(before).joinIntoString(" | "),
        juce::String("Device Error: Failed to initialize device:\nConnection lost\nPlayback device 'Room "
                     "amp' lost its connection, please check your connection then press 'Rescan' "
                     "button on the first page"));
    EXPECT_EQ(log->count("start"), 1u);
    EXPECT_EQ(log->count("getChannelMaxAttenuation"), other == Shown::levels ? 1u : 0u);

    // Back again, the device starts on the next action.
    device->updateScript([](velumo_io::testing::FakeDeviceScript& script)
                         { script.scriptedResults.clear(); });
    before = dialogs.boxes().size();
    ASSERT_NO_FATAL_FAILURE(goTo(loadedOn));
    EXPECT_TRUE(waitFor([&] { return device->isStreaming(); }));
    EXPECT_EQ(boxesSince(before).size(), 0) << boxesSince(before).joinIntoString(" | ");
    screenshot(*host, juce::String("gone-device-back-") + GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Table, ProjectLoadWithTheDeviceGone,
                         ::testing::Values(PageCase{"LevelsPage", Shown::levels},
                                           PageCase{"MeasurementsPage", Shown::measurements}),
                         [](const auto& info) { return std::string(info.param.name); });

//==================================================================================================

/** The project's own unit is listed but has lost its connection: the load goes on with the first
    device of the list, the report says which, and the pages that play or take name it. */
class ProjectLoadThatFallsBack : public ProjectLoadWithTheDeviceGone
{
protected:
    void SetUp() override
    {
        ProjectLoadWithTheDeviceGone::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        auto script = playbackScript();
        script.name = "Stage amp";
        script.outputChannelNames[3] = "LFE#SUB";
        answerTheTopology(script);
        stageAmp = std::make_unique<velumo_io::testing::FakeDevice>(script, log);
        auto* audio = AudioManager::getInstance();
        AudioManager::SDeviceEntry first;
        first.type = "Fake";
        first.name = "Stage amp";
        first.device = stageAmp.get();
        first.device2 = stageAmp.get();
        audio->setDevices({first, audio->getDevice(0)}); // the project's "Room amp" stays current
    }

    void TearDown() override
    {
        ProjectLoadWithTheDeviceGone::TearDown();
        stageAmp.reset();
    }

    juce::String currentDeviceLine(Shown page)
    {
        if (page == Shown::levels)
            return pageOf<LevelsPage>()->getPanel()->getCurrentDeviceLabel().getText();
        return pageOf<MeasurementsPage>()->getComponent()->getCurrentDeviceLabel().getText();
    }

    std::unique_ptr<velumo_io::testing::FakeDevice> stageAmp;
};

TEST_P(ProjectLoadThatFallsBack, TheReportAndThePagesNameTheDeviceNowUsed)
{
    const auto loadedOn = GetParam().page;
    ASSERT_NO_FATAL_FAILURE(goTo(loadedOn));
    ASSERT_TRUE(waitFor([&] { return device->isStreaming(); }));
    EXPECT_EQ(currentDeviceLine(loadedOn), juce::String("Playback device: Room amp"));

    device->updateScript(
        [](velumo_io::testing::FakeDeviceScript& script)
        {
            script.scriptedResults["start"] = velumo_io::Result_kFailed;
            script.lastError = "Connection lost";
        });
    const auto before = dialogs.boxes().size();
    ASSERT_NO_FATAL_FAILURE(loadThroughTheStepPanel(saved, "Saved"));
    testsupport::runMessageLoopFor(500); // what the load left for the message loop
    screenshot(*host, juce::String("fallen-back-loaded-") + GetParam().name);

    const auto shown = boxesSince(before);
    ASSERT_EQ(shown.size(), 1) << shown.joinIntoString(" | ");
    EXPECT_TRUE(shown[0].endsWith("- Playback device 'Room amp' cannot be opened\n"
                                  "- Playback device 'Room amp' lost its connection, please check your "
                                  "connection then press 'Rescan' button on the first page\n"
                                  "- Project will use playback device 'Stage amp'"))
        << shown[0];
    EXPECT_EQ(AudioManager::getInstance()->getCurrentDevice().device, stageAmp.get());
    EXPECT_TRUE(stageAmp->isStreaming());

    for (const auto page : {loadedOn, loadedOn == Shown::levels ? Shown::measurements : Shown::levels})
    {
        ASSERT_NO_FATAL_FAILURE(goTo(page));
        EXPECT_TRUE(waitFor([&] { return currentDeviceLine(page) == "Playback device: Stage amp"; }))
            << currentDeviceLine(page);
        screenshot(*host, juce::String("fallen-back-shown-") +
                              (page == Shown::levels ? "levels" : "measurements") + "-loaded-on-" +
                              GetParam().name);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ProjectLoadThatFallsBack,
                         ::testing::Values(PageCase{"LevelsPage", Shown::levels},
                                           PageCase{"MeasurementsPage", Shown::measurements}),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace
