// A project loaded through the step panel while the measurements page is shown, in a real window
// driven by real pointer events: the next take is recorded with the loaded project's microphone, at
// the loaded project's rate. Project A records "Mic A" at 48 kHz; project B records "Mic B" at
// 44.1 kHz, and only "Mic B" hears the simulated room.

#include "view/tests/gui/MeasurementWindowFixture.h"

#include "audio/testsupport/FakeAudioDeviceType.h"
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

/** The main window's halves: the step panel on the left, the workflow's page area on the right. */
class StepsAndPage : public juce::Component
{
public:
    explicit StepsAndPage(ProgressWindow& steps) : panel(steps)
    {
        addAndMakeVisible(panel);
        addAndMakeVisible(area);
    }
    void resized() override
    {
        panel.setBounds(0, 0, 200, getHeight());
        area.setBounds(200, 0, getWidth() - 200, getHeight());
    }
    ProgressWindow& panel;
    juce::Component area;
};

struct LoadCase
{
    const char* name;
    /** B holds a measured position 0 (its rate is fixed), else its filter rates choose the rate. */
    bool measured;
    /** B is loaded while the levels page is shown; the user then goes to the measurements page. */
    bool fromTheLevelsPage = false;
};

class ProjectLoadOnTheMeasurementsPage : public MeasurementWindow,
                                         public ::testing::WithParamInterface<LoadCase>
{
protected:
    void SetUp() override
    {
        MeasurementWindow::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        folder = testsupport::createTemporaryFolder("velumo-load-on-measurements");

        AudioManager::getInstance()->setSampleRate(rateA);
        auto amp = playbackScript();
        amp.outputChannelNames[3] = "LFE#SUB"; // the device's layout is the project's 5.1
        usePlaybackDevice(amp, 0);             // captures through local inputs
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
        capture->manager->scanCaptureDevices();

        // The inputs stream from the moment the capture opens them: "Mic A" at its own pace,
        // "Mic B" as fast as the room is rendered.
        runner = std::make_unique<InputRunner>(*capture->type);

        layout = std::make_unique<StepsAndPage>(*steps);
        host = std::make_unique<Host>(*layout);
        auto* workflow = WorkflowManager::getInstance();
        workflow->setContentArea(&layout->area);
        run("xdotool search --sync --onlyvisible --pid " + juce::String((int)getpid()));

        // Both projects play through the amplifier; B's filters are designed at its rate.
        auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
        document->playback = "Fake:" + juce::String(playbackScript().name);
        document->recChannel = 1u;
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

    /** The input the user chose for the current project on the microphone page. */
    void chooseInput(const juce::String& input)
    {
        capture->manager->currentInput.store(
            CaptureManager::findInput(capture->manager->getCaptureDevices(), input));
    }

    void showMeasurementsPage()
    {
        auto* workflow = WorkflowManager::getInstance();
        workflow->goToPage(workflow->indexOfPage<MeasurementsPage>(), false);
        measurements = dynamic_cast<MeasurementsPage*>(workflow->getPage(workflow->getCurrentPageIndex()));
        ASSERT_NE(measurements, nullptr);
        ASSERT_NE(measurements->getComponent(), nullptr);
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

    /** Lets every fake input stream freely once it is opened, as a real input does. */
    class InputRunner : private juce::Timer
    {
    public:
        explicit InputRunner(velumo::test::FakeAudioDeviceType& t) : type(t) { startTimer(10); }
        ~InputRunner() override { stopTimer(); }

    private:
        void timerCallback() override
        {
            for (const auto& [name, realTime] : {std::pair{"Mic A", true}, std::pair{"Mic B", false}})
            {
                // A device object is known by its state, not its address: a reopened input may be a
                // new object where an old one was.
                auto* device = type.findDevice(name);
                if (device != nullptr && device->isPlaying() && !device->isRunningFreely())
                    device->runFreely(realTime);
            }
        }
        velumo::test::FakeAudioDeviceType& type;
    };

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

    MeasurementPageComponent& component() const { return *measurements->getComponent(); }
    MeasurementWidget& rooms() const { return *component().getRooms().getSelectedRoomView(); }

    juce::File folder, fileB;
    ChoosingDesktop desktop;
    ScopedDesktopServices installed{desktop};
    std::atomic<bool> micBStarted{false};
    std::unique_ptr<InputRunner> runner;
    std::unique_ptr<StepsAndPage> layout;
    MeasurementsPage* measurements = nullptr;
};

TEST_P(ProjectLoadOnTheMeasurementsPage, TheNextTakeUsesTheLoadedProjectsInputAndRate)
{
    if (GetParam().fromTheLevelsPage)
        ASSERT_NO_FATAL_FAILURE(clickStep<LevelsPage>());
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
            EXPECT_EQ(input->getCurrentSampleRate(), (double)rateB);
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
} // namespace
