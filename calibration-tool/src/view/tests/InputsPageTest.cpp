// The microphone page: name keys and their similarity, the calibration-file index, the remembered
// mapping, loading calibration files (also ones that must never be opened), project loads that leave
// the project's calibration as it was, and the page's look.

#include "audio/AudioManager.h"
#include "audio/capture/CaptureManager.h"
#include "model/OvrinFileManager.h"
#include "model/proxy/DataProxy.h"
#include "utils/assets/ResourceManager.h"
#include "utils/folders/AppFolders.h"
#include "utils/settings/SettingsManager.h"
#include "utils/testsupport/ScriptedDialogs.h"
#include "utils/testsupport/TemporaryFolder.h"
#include "view/pages/InputsPageComponent.h"
#include "view/pages/WorkflowPageSetup.h"
#include "view/pages/WorkflowPages.h"
#include "view/tests/ViewTestSupport.h"
#include "view/tests/support/MicrophoneFixtures.h"
#include "view/windows/ProgressWindow.h"
#include "view/windows/WorkflowManager.h"

#include <velumo_io/testing/FakeDevice.h>

#include <sys/stat.h>

namespace
{
struct SimilarityCase
{
    const char* name;
    const char* a;
    const char* b;
    double expected;
};

class Bigrams : public ::testing::TestWithParam<SimilarityCase>
{
};

TEST_P(Bigrams, Similarity)
{
    EXPECT_NEAR(bigramSimilarity(GetParam().a, GetParam().b), GetParam().expected, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Bigrams,
    ::testing::Values(SimilarityCase{"Equal", "abc", "abc", 1.0},
                      SimilarityCase{"EqualSingleByte", "a", "a", 1.0},
                      SimilarityCase{"BothEmpty", "", "", 0.0}, SimilarityCase{"OneEmpty", "", "abc", 0.0},
                      SimilarityCase{"TooShort", "a", "ab", 0.0},
                      SimilarityCase{"OneDiffers", "abcd", "abce", 4.0 / 6.0},
                      SimilarityCase{"RepeatedPairsCountOnce", "aaaa", "aaa", 0.4},
                      SimilarityCase{"ExactlyNineTenths", "abcdefghijk", "abcdefghijx", 0.9},
                      SimilarityCase{"JustBelow", "abcdefghijk", "abcdefghixk", 0.8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceNameKey, TrimsLowersAndDropsPunctuation)
{
    EXPECT_EQ(deviceNameKey(" USB Audio CODEC: 1-2 "), "usb audio codec 12");
    EXPECT_EQ(deviceNameKey("Mic+_;.,X"), "micx");
}

TEST(CalibrationMapping, StoresReplacesAndRemovesEntries)
{
    auto value = updateCalibrationMapping({}, "ALSA:USB Mic", "/a/one.txt");
    value = updateCalibrationMapping(value, "ALSA:Other", "/a/two.txt");
    value = updateCalibrationMapping(value, "ALSA:USB Mic", "/a/three.txt");
    EXPECT_TRUE(value.startsWith("<?xml")) << value;
    EXPECT_FALSE(value.containsChar('\n'));
    EXPECT_EQ(mappedCalibrationFile(value, "ALSA:USB Mic"), "/a/three.txt");
    EXPECT_EQ(mappedCalibrationFile(value, "ALSA:Other"), "/a/two.txt");
    EXPECT_EQ(mappedCalibrationFile(value, "alsa:usb mic"), ""); // names compare case-sensitively
    EXPECT_EQ(juce::parseXML(value)->getNumChildElements(), 2);

    value = updateCalibrationMapping(value, "ALSA:USB Mic", "");
    EXPECT_EQ(mappedCalibrationFile(value, "ALSA:USB Mic"), "");
    EXPECT_EQ(mappedCalibrationFile(value, "ALSA:Other"), "/a/two.txt");

    // A broken value starts a new mapping.
    EXPECT_EQ(mappedCalibrationFile(updateCalibrationMapping("<not xml", "X", "/f.txt"), "X"), "/f.txt");
}

/** A plausible calibration table: 12 points from 20 Hz to 20 kHz. */
juce::String calibrationTable(const juce::String& header)
{
    juce::String text = header;
    const double freqs[] = {20, 50, 100, 200, 500, 1000, 2000, 5000, 8000, 10000, 15000, 20000};
    for (size_t i = 0; i < std::size(freqs); ++i)
        text << juce::String(freqs[i]) << "\t" << juce::String(0.1 * (double)i) << "\n";
    return text;
}

class MicrophonePage : public ViewTest
{
protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        folder = getAppFolder(AppFolder::micCalFiles);
        ASSERT_TRUE(folder.createDirectory());
        ovrin::OvrinFileManager::getInstance()->setDocument(new ovrin::OvrinDocument());
    }
    void TearDown() override
    {
        CaptureManager::getInstance()->setCaptureDevices({});
        CaptureManager::getInstance()->currentInput.store(-1);
        ViewTest::TearDown();
    }
    juce::File write(const juce::String& name, const juce::String& text)
    {
        auto file = folder.getChildFile(name);
        EXPECT_TRUE(file.replaceWithText(text));
        return file;
    }
    static ovrin::OvrinDocument::Ptr document()
    {
        return ovrin::OvrinFileManager::getInstance()->getDocument();
    }

    juce::File folder;
};

TEST_F(MicrophonePage, IndexReadsTheLeadingCommentLinesOnly)
{
    const auto both =
        write("a.txt", calibrationTable("# Calibration of mic 123\n#!USB Audio CODEC\n# late\n"));
    write("b.txt", calibrationTable("20 0\n#!Never Read\n"));
    const auto later = write("c.txt", calibrationTable("#!Other Mic\n"));
    write("d.txt", calibrationTable("#!other mic\n")); // the same key: the file listed later wins
    write("e.dat", calibrationTable("#!Not A Text File\n"));
    // Of the comment lines before the device line only the first one with a key is taken.
    const auto headers =
        write("f.txt", calibrationTable("# Sensitivity -38 dB\n# Serial 4711\n#!Bench Mic\n"));

    const auto index = buildCalibrationIndex(folder);
    std::map<std::string, juce::String> expected{
        {"calibration of mic 123", both.getFullPathName()},
        {"usb audio codec", both.getFullPathName()},
        {"other mic", folder.getChildFile("d.txt").getFullPathName()},
        {"sensitivity 38 db", headers.getFullPathName()},
        {"bench mic", headers.getFullPathName()}};
    EXPECT_EQ(index, expected);
    (void)later;

    const auto best = bestCalibrationMatch(index, deviceNameKey("ALSA:USB Audio CODEC"));
    EXPECT_EQ(best.first, both.getFullPathName());
    EXPECT_LT(best.second, 0.9); // the device type makes it a different name
    EXPECT_DOUBLE_EQ(bestCalibrationMatch(index, "usb audio codec").second, 1.0);
    EXPECT_EQ(bestCalibrationMatch({}, "x").second, -1.0);
}

TEST_F(MicrophonePage, FifoAndDeviceFilesAreNeverOpened)
{
    const auto fifo = folder.getChildFile("pipe.txt");
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_FALSE(isCalibrationFileCandidate(fifo));
    EXPECT_FALSE(isCalibrationFileCandidate(juce::File("/dev/zero")));
    EXPECT_FALSE(isCalibrationFileCandidate(folder));
    EXPECT_TRUE(buildCalibrationIndex(folder).empty()); // the FIFO does not hang the index either

    InputsPageComponent page(1);
    // A project naming a FIFO: the page does not block on it and reports the file as unreadable.
    testsupport::ScriptedDialogs dialogs;
    EXPECT_FALSE(page.loadCalibrationFile(fifo, true));
    EXPECT_FALSE(page.loadCalibrationFile(juce::File("/dev/zero"), true));
    EXPECT_FALSE(page.isCalibrationLoaded());
    EXPECT_EQ(page.getFileLabelText(), "  -  ");
    testsupport::runMessageLoopFor(50);
    EXPECT_TRUE(dialogs.boxes().empty()); // quiet
}

TEST_F(MicrophonePage, LoadPutsTheCurveIntoTheProjectAndAsksToRememberIt)
{
    CaptureManager::getInstance()->setCaptureDevices({{"ALSA:USB Mic", {48000}, 2, true}});
    CaptureManager::getInstance()->currentInput.store(0);
    const auto file = write("mic.txt", calibrationTable("# my mic\n"));
    InputsPageComponent page(1);
    document()->setModified(false);

    testsupport::ScriptedDialogs dialogs;
    dialogs.answerNext(true);
    ASSERT_TRUE(page.loadCalibrationFile(file, false));
    EXPECT_EQ(document()->miccalfile.get(), file);
    EXPECT_EQ(document()->miccalpoints.size(), 12u);
    EXPECT_TRUE(document()->isModified());
    EXPECT_EQ(page.getFileLabelText(), "mic.txt");
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return !dialogs.boxes().empty(); }));
    EXPECT_EQ(dialogs.boxes()[0].kind, testsupport::ScriptedDialogs::Box::okCancel);
    EXPECT_EQ(
        mappedCalibrationFile(SettingsManager::userSettings().getValue("MicCalFileMapping"), "ALSA:USB Mic"),
        file.getFullPathName());

    // A chosen file that cannot be read: the error box, the calibration and the mapping are gone.
    const auto broken = write("broken.txt", "not a calibration\n");
    EXPECT_FALSE(page.loadCalibrationFile(broken, false));
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return dialogs.boxes().size() == 2; }));
    EXPECT_EQ(dialogs.boxes()[1].title, "File read error");
    EXPECT_EQ(dialogs.boxes()[1].text, "The application failed to read the selected file.");
    EXPECT_EQ(page.getFileLabelText(), "  -  ");
    EXPECT_TRUE(document()->miccalpoints.empty());
    EXPECT_EQ(
        mappedCalibrationFile(SettingsManager::userSettings().getValue("MicCalFileMapping"), "ALSA:USB Mic"),
        "");
}

/** The page with a playback device current, so that the chosen inputs pass the rate check. */
class MicrophonePageWithProcessor : public MicrophonePage
{
protected:
    void SetUp() override
    {
        MicrophonePage::SetUp();
        offerOnly(device, "Halvex", "Sim Processor");
        ASSERT_TRUE(AudioManager::getInstance()->setCurrentDevice(0));
    }
    void TearDown() override
    {
        AudioManager::getInstance()->setCurrentDevice(-1);
        AudioManager::getInstance()->setDevices({});
        MicrophonePage::TearDown();
    }

    velumo_io::testing::FakeDevice device{velumo_io::testing::FakeDeviceScript{},
                                          std::make_shared<velumo_io::testing::CallLog>()};
};

TEST_F(MicrophonePageWithProcessor, AProjectLoadShowsItsInputAndCalibrationFile)
{
    auto* capture = CaptureManager::getInstance();
    capture->setCaptureDevices({{"ALSA:Bench Mic", {48000}, 1, true}, {"ALSA:Room Mic", {48000}, 1, true}});
    capture->currentInput.store(0);
    const auto benchFile = write("bench.txt", calibrationTable("# bench\n"));
    const auto roomFile = write("room.txt", calibrationTable("# room\n"));
    InputsPageComponent page(1);
    ASSERT_TRUE(page.loadCalibrationFile(benchFile, true));
    EXPECT_EQ(page.getDeviceList().getSelectedId(), 1);
    EXPECT_TRUE(page.getLoadButton().hasImages && page.getClearButton().hasImages);
    EXPECT_FALSE(page.isWarningShown());

    // The load checks have made the project's input current and the project holds its own file.
    auto* loaded = new ovrin::OvrinDocument();
    loaded->miccalfile = roomFile;
    ovrin::OvrinFileManager::getInstance()->setDocument(loaded);
    capture->currentInput.store(1);
    ovrin::DataProxy::getInstance()->channelsReloaded();
    testsupport::runMessageLoopFor(50);
    EXPECT_EQ(page.getDeviceList().getSelectedId(), 2);
    EXPECT_EQ(page.getFileLabelText(), "room.txt");
    EXPECT_EQ(document()->miccalfile.get(), roomFile) << "the project's calibration stays";

    // Coming back to the page shows the project's file too.
    ovrin::OvrinFileManager::getInstance()->setDocument(new ovrin::OvrinDocument());
    page.refreshDevices(false);
    EXPECT_EQ(page.getFileLabelText(), "  -  ");
}

// A project from another computer, loaded after a calibration file was loaded here: its file is not
// on this machine, and the load changes nothing of the project and nothing of the user's choices.
TEST_F(MicrophonePageWithProcessor, AProjectWhoseCalibrationFileIsNotHereKeepsItsCalibration)
{
    auto* capture = CaptureManager::getInstance();
    capture->setCaptureDevices({{"ALSA:Bench Mic", {48000}, 1, true}, {"ALSA:Room Mic", {48000}, 1, true}});
    capture->currentInput.store(0);
    const auto roomFile = write("room.txt", calibrationTable("# room\n"));
    const auto mappingOfRoomMic = []
    {
        return mappedCalibrationFile(SettingsManager::userSettings().getValue("MicCalFileMapping"),
                                     "ALSA:Room Mic");
    };
    SettingsManager::userSettings().setValue(
        "MicCalFileMapping", updateCalibrationMapping({}, "ALSA:Room Mic", roomFile.getFullPathName()));
    InputsPageComponent page(1);
    page.getDeviceList().setSelectedId(2, juce::sendNotificationAsync);
    testsupport::runMessageLoopFor(50);
    ASSERT_TRUE(page.isCalibrationLoaded()) << "the room microphone's remembered file loaded";
    ASSERT_EQ(document()->miccalfile.get(), roomFile);

    // The load checks have made the project's input current.
    const juce::File elsewhere("/home/someone-else/Calibration/mic-7421.txt");
    ASSERT_FALSE(elsewhere.exists());
    auto* loaded = new ovrin::OvrinDocument();
    loaded->miccalfile = elsewhere;
    for (const auto& [freq, gain] : {std::pair{20.0f, 1.5f}, {1000.0f, 0.0f}, {20000.0f, -2.0f}})
    {
        ovrintoolbox::targetBreakPointS point;
        point.freq = freq;
        point.gain = gain;
        loaded->miccalpoints.push_back(point);
    }
    loaded->setModified(false);
    ovrin::OvrinFileManager::getInstance()->setDocument(loaded);
    capture->currentInput.store(1);
    ovrin::DataProxy::getInstance()->channelsReloaded();
    testsupport::runMessageLoopFor(50);

    EXPECT_EQ(document()->miccalfile.get(), elsewhere);
    ASSERT_EQ(document()->miccalpoints.size(), 3u);
    EXPECT_FLOAT_EQ((float)document()->miccalpoints[0].gain, 1.5f);
    EXPECT_FALSE(document()->isModified());
    EXPECT_EQ(mappingOfRoomMic(), roomFile.getFullPathName());
    EXPECT_EQ(page.getFileLabelText(), "mic-7421.txt (file not on this machine)");

    // Choosing another microphone is the user's change: the calibration goes with the old one.
    page.getDeviceList().setSelectedId(1, juce::sendNotificationAsync);
    testsupport::runMessageLoopFor(50);
    EXPECT_EQ(document()->miccalfile.get(), juce::File());
    EXPECT_TRUE(document()->miccalpoints.empty());
    EXPECT_EQ(mappingOfRoomMic(), roomFile.getFullPathName());
}

using microphonetest::calibrationPointsOf;
using microphonetest::Points;

const Points projectPoints{{20.0f, 1.5f}, {1000.0f, 0.0f}, {20000.0f, -2.0f}};

struct LoadedProjectCase
{
    const char* name;
    const char* record; // the project's recording device
    bool fileHere;      // the project's calibration file is on this machine
};

/** Projects loaded through the step panel's load (its checks against the devices at hand). Before the
    load the processor's own capture is the input; the one microphone of this machine has a remembered
    calibration file. */
class ProjectLoadThroughTheStepPanel : public MicrophonePage
{
protected:
    void SetUp() override
    {
        MicrophonePage::SetUp();
        velumo_io::testing::FakeDeviceScript script;
        script.name = "Sim Processor";
        script.capabilities = velumo_io::Capability_kCapture | velumo_io::Capability_kHostStimulus;
        script.inputChannelNames = {"Mic A", "Mic B"};
        device = std::make_unique<velumo_io::testing::FakeDevice>(
            script, std::make_shared<velumo_io::testing::CallLog>());
        offerOnly(*device, "Halvex", "Sim Processor");
        ASSERT_TRUE(AudioManager::getInstance()->setCurrentDevice(0));
        auto* capture = CaptureManager::getInstance();
        capture->setCaptureDevices({{"ALSA:Bench Mic", {48000}, 2, true}});
        capture->currentInput.store(-2);
        const auto benchFile = write("bench.txt", calibrationTable("# bench\n"));
        SettingsManager::userSettings().setValue(
            "MicCalFileMapping", updateCalibrationMapping({}, "ALSA:Bench Mic", benchFile.getFullPathName()));
        projects = testsupport::createTemporaryFolder("velumo-microphone-projects");
        panel = std::make_unique<ProgressWindow>(nullptr, false);
        panel->setBounds(0, 0, 200, 600);
        WorkflowManager::getInstance()->setStepPanel(panel.get());
        createWorkflowPages(*WorkflowManager::getInstance(), {});
    }
    void TearDown() override
    {
        WorkflowManager::getInstance(true);
        panel.reset();
        ovrin::OvrinFileManager::getInstance()->setDocument(new ovrin::OvrinDocument());
        AudioManager::getInstance()->setCurrentDevice(-1);
        AudioManager::getInstance()->setDevices({});
        device.reset();
        projects.deleteRecursively();
        MicrophonePage::TearDown();
    }

    /** The project file: the processor plays two channels, recorded on channel 2 of record. */
    juce::File writeProject(const juce::String& record, const juce::File& calibration)
    {
        const auto project = microphonetest::projectRecordedOnChannel2("Halvex:Sim Processor", record);
        project->title = "loaded";
        microphonetest::setCalibration(*project, calibration, projectPoints);
        const auto file = projects.getChildFile("loaded.oprj");
        EXPECT_TRUE(project->saveDocument(file, nullptr).wasOk());
        return file;
    }

    /** Loads file through the step panel; true once the load has ended with the project current. */
    bool loadedThroughThePanel(const juce::File& file)
    {
        panel->startLoad(file);
        return testsupport::runMessageLoopUntil(
            [&] { return document()->title.get() == "loaded" && panel->loadButton.isEnabled(); });
    }

    std::unique_ptr<velumo_io::testing::FakeDevice> device;
    juce::File projects;
    std::unique_ptr<ProgressWindow> panel;
};

/** A project loaded with the microphone page shown before the load (holding the previous project's
    calibration) or first after it. */
class ProjectLoadOnTheMicrophonePage
    : public ProjectLoadThroughTheStepPanel,
      public ::testing::WithParamInterface<std::tuple<LoadedProjectCase, bool>>
{
};

TEST_P(ProjectLoadOnTheMicrophonePage, LeavesTheProjectsCalibrationAsLoaded)
{
    const auto& [row, pageBeforeLoad] = GetParam();
    // A file that is here holds other points than the project: the project's own stay.
    const auto calibration = row.fileHere ? projects.getChildFile("studio-mic.txt")
                                          : juce::File("/home/someone-else/Calibration/mic-7421.txt");
    if (row.fileHere)
    {
        ASSERT_TRUE(calibration.replaceWithText(calibrationTable("# studio\n")));
    }
    ASSERT_EQ(calibration.existsAsFile(), row.fileHere);
    const auto projectFile = writeProject(row.record, calibration);

    testsupport::ScriptedDialogs dialogs; // the load's report of a missing recording device
    std::unique_ptr<InputsPageComponent> page;
    if (pageBeforeLoad)
    {
        page = std::make_unique<InputsPageComponent>(1);
        ASSERT_TRUE(page->loadCalibrationFile(write("previous.txt", calibrationTable("# previous\n")), true));
        testsupport::runMessageLoopFor(50);
    }
    ASSERT_TRUE(loadedThroughThePanel(projectFile));
    if (!pageBeforeLoad)
        page = std::make_unique<InputsPageComponent>(1);
    page->refreshDevices(false); // the page is shown
    testsupport::runMessageLoopFor(100);

    EXPECT_EQ(calibrationPointsOf(*document()), projectPoints);
    EXPECT_EQ(document()->miccalfile.get(), calibration);
    EXPECT_EQ(page->getFileLabelText(),
              row.fileHere ? juce::String("studio-mic.txt") : "mic-7421.txt (file not on this machine)");
    EXPECT_EQ(page->getFileLabelTooltip(), calibration.getFullPathName());
    EXPECT_FALSE(document()->isModified());
    EXPECT_EQ(document()->recChannel.get(), 2u);

    const auto saved = projects.getChildFile("saved.oprj");
    ASSERT_TRUE(document()->saveDocument(saved, nullptr).wasOk());
    ovrin::OvrinDocument::Ptr reread(new ovrin::OvrinDocument());
    ASSERT_TRUE(reread->loadDocument(saved, nullptr).wasOk());
    EXPECT_EQ(calibrationPointsOf(*reread), projectPoints);
    EXPECT_EQ(reread->miccalfile.get().getFullPathName(), calibration.getFullPathName());
    EXPECT_EQ(reread->recChannel.get(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProjectLoadOnTheMicrophonePage,
    ::testing::Combine(::testing::Values(LoadedProjectCase{"DeviceAndFileMissing", "ALSA:Gone Mic", false},
                                         LoadedProjectCase{"DeviceMissingFileHere", "ALSA:Gone Mic", true},
                                         LoadedProjectCase{"DeviceHereFileMissing", "ALSA:Bench Mic", false},
                                         LoadedProjectCase{"ProcessorCapture", "Halvex:Sim Processor",
                                                           false}),
                       ::testing::Bool()),
    [](const auto& info)
    {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_PageShownBefore" : "_PageShownAfter");
    });

struct KeptChannelCase
{
    const char* name;
    bool projectsInputHere; // the project's two-channel microphone is here beside the mono one
    int shownChannel;       // the channel the page shows and the capture records
};

/** A project recorded on channel 2 of "Studio Mic", loaded where the mono "Desk Mic" is the input
    and the studio microphone is here or not. Both are capture devices of a fake device type that
    deliver a tone of amplitude 0.5 on one channel only: the desk microphone on its channel 1, the
    studio microphone on its channel 2, so that the capture's level tells which channel it records. */
class KeptChannel : public ProjectLoadThroughTheStepPanel,
                    public ::testing::WithParamInterface<KeptChannelCase>
{
protected:
    void SetUp() override
    {
        ProjectLoadThroughTheStepPanel::SetUp();
        types = &microphonetest::useDeskAndStudioMicrophones();
        auto* capture = CaptureManager::getInstance();
        useInputs(GetParam().projectsInputHere);
        capture->currentInput.store(0);
        content.setSize(900, 600);
        WorkflowManager::getInstance()->setContentArea(&content);
    }
    void TearDown() override
    {
        WorkflowManager::getInstance()->setContentArea(nullptr);
        CaptureManager::getInstance()->setParameters(-1, 0, 0.0);
        CaptureManager::getInstance()->setDeviceTypes({});
        ProjectLoadThroughTheStepPanel::TearDown();
    }

    static void useInputs(bool withStudioMic)
    {
        std::vector<CaptureManager::SCaptureDevice> inputs{{"ALSA:Desk Mic", {48000}, 1, true}};
        if (withStudioMic)
            inputs.push_back({"ALSA:Studio Mic", {48000}, 2, true});
        CaptureManager::getInstance()->setCaptureDevices(inputs);
    }

    /** Shows the workflow page of type Page as the step panel does. */
    template <typename Page> static Page& show()
    {
        auto* workflow = WorkflowManager::getInstance();
        workflow->goToPage(workflow->indexOfPage<Page>(), false);
        testsupport::runMessageLoopFor(100);
        return dynamic_cast<Page&>(*workflow->getPage(workflow->indexOfPage<Page>()));
    }

    /** The capture's level at unity gain after the open input delivered a second of blocks. */
    float captureLevel(const juce::String& device)
    {
        auto* input = types->waitForPlayingDevice(device);
        if (input == nullptr)
            return -1.0f;
        CaptureManager::getInstance()->setInputGain(1.0f); // not the levels page's start-up gain
        input->pumpBlocks(50);
        return CaptureManager::getInstance()->getLevel();
    }

    velumo::test::FakeAudioDeviceType* types = nullptr;
    juce::Component content; // the frame's page area
};

// The channel the capture records is the one the microphone page shows; a channel the input lacks
// is kept in the project, said on the page, and used again once the project's input is chosen.
TEST_P(KeptChannel, TheCaptureRecordsTheChannelThePageShows)
{
    const auto& row = GetParam();
    testsupport::ScriptedDialogs dialogs; // the load's report of a missing recording device
    ASSERT_TRUE(loadedThroughThePanel(writeProject("ALSA:Studio Mic", {})));
    auto* capture = CaptureManager::getInstance();
    const auto input = row.projectsInputHere ? juce::String("Studio Mic") : juce::String("Desk Mic");
    const auto shownMask = 1u << (row.shownChannel - 1);

    auto& page = *show<InputsPage>().getPanel();
    EXPECT_EQ(page.getDeviceList().getText(), "ALSA:" + input);
    EXPECT_EQ(page.getChannelList().getSelectedId(), row.shownChannel);
    EXPECT_EQ(page.getChannelList().isEnabled(), row.projectsInputHere);
    const bool lacking = !row.projectsInputHere;
    EXPECT_EQ(page.getChannelNote().isVisible(), lacking);
    if (lacking)
    {
        EXPECT_EQ(
            page.getChannelNote().getText(),
            "The project was recorded on channel 2, which this input does not have: channel 1 is used.");
    }
    EXPECT_EQ(capture->getChannelMask(), shownMask);

    // The levels page opens the capture for the project; the measurements page sets it again.
    show<LevelsPage>();
    EXPECT_EQ(capture->getChannelMask(), shownMask) << "the levels page";
    EXPECT_NEAR(captureLevel(input), 0.5f, 0.05f) << "the capture records a silent channel";
    show<MeasurementsPage>();
    EXPECT_EQ(capture->getChannelMask(), shownMask) << "the measurements page";
    EXPECT_EQ(document()->recChannel.get(), 2u);

    const auto saved = projects.getChildFile("saved.oprj");
    ASSERT_TRUE(document()->saveDocument(saved, nullptr).wasOk());
    ovrin::OvrinDocument::Ptr reread(new ovrin::OvrinDocument());
    ASSERT_TRUE(reread->loadDocument(saved, nullptr).wasOk());
    EXPECT_EQ(reread->recChannel.get(), 2u) << "the project keeps its channel";
    if (row.projectsInputHere)
        return;

    // The studio microphone is plugged in and the user chooses it: the project's channel is back.
    useInputs(true);
    show<InputsPage>();
    page.getDeviceList().setSelectedId(2, juce::sendNotificationAsync);
    testsupport::runMessageLoopFor(100);
    EXPECT_EQ(page.getDeviceList().getText(), "ALSA:Studio Mic");
    EXPECT_EQ(page.getChannelList().getSelectedId(), 2);
    EXPECT_FALSE(page.getChannelNote().isVisible());
    EXPECT_EQ(document()->recChannel.get(), 2u);
    show<LevelsPage>();
    EXPECT_EQ(capture->getChannelMask(), 2u);
    EXPECT_NEAR(captureLevel("Studio Mic"), 0.5f, 0.05f);
}

INSTANTIATE_TEST_SUITE_P(Table, KeptChannel,
                         ::testing::Values(KeptChannelCase{"OnlyAMonoInput", false, 1},
                                           KeptChannelCase{"TheProjectsInputHere", true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ChosenInputCase
{
    const char* name;
    int id;             // the input the user chooses in the list
    const char* record; // the name the project then holds
    int channels;       // the channels the page offers for it
    int shownChannel;   // the channel the page shows and the project then holds
};

/** A project recorded on channel 2 of a microphone that is not here, loaded where the processor does
    not capture and two local inputs are offered, neither of them current: the page shows no input and
    no channel until the user chooses one. */
class ChoosingAnInputAfterTheLoad : public ProjectLoadThroughTheStepPanel,
                                    public ::testing::WithParamInterface<ChosenInputCase>
{
protected:
    void SetUp() override
    {
        ProjectLoadThroughTheStepPanel::SetUp();
        velumo_io::testing::FakeDeviceScript script;
        script.name = "Sim Processor";
        script.capabilities = velumo_io::Capability_kHostStimulus;
        auto playsOnly = std::make_unique<velumo_io::testing::FakeDevice>(
            script, std::make_shared<velumo_io::testing::CallLog>());
        offerOnly(*playsOnly, "Halvex", "Sim Processor");
        ASSERT_TRUE(AudioManager::getInstance()->setCurrentDevice(0));
        device = std::move(playsOnly);
        auto* capture = CaptureManager::getInstance();
        capture->setCaptureDevices(
            {{"ALSA:Desk Mic", {48000}, 1, true}, {"ALSA:Bench Mic", {48000}, 2, true}});
        capture->currentInput.store(-1);
    }
};

// The input the user chooses becomes the project's with the channel the page shows for it, also
// when that input has a single channel and its list cannot be changed.
TEST_P(ChoosingAnInputAfterTheLoad, GivesTheProjectTheChannelThePageShows)
{
    const auto& row = GetParam();
    testsupport::ScriptedDialogs dialogs; // the load's report of a missing recording device
    ASSERT_TRUE(loadedThroughThePanel(writeProject("ALSA:Gone Mic", {})));
    InputsPageComponent page(1);
    testsupport::runMessageLoopFor(50);
    ASSERT_EQ(page.getDeviceList().getSelectedId(), 0);
    ASSERT_EQ(page.getChannelList().getNumItems(), 0);

    page.getDeviceList().setSelectedId(row.id, juce::sendNotificationAsync);
    testsupport::runMessageLoopFor(100);
    EXPECT_EQ(page.getChannelList().getNumItems(), row.channels);
    EXPECT_EQ(page.getChannelList().getSelectedId(), row.shownChannel);
    EXPECT_EQ(page.getChannelList().isEnabled(), row.channels > 1);
    EXPECT_FALSE(page.getChannelNote().isVisible());
    EXPECT_EQ(CaptureManager::getInstance()->getChannelMask(), 1u << (row.shownChannel - 1));

    const auto saved = projects.getChildFile("saved.oprj");
    ASSERT_TRUE(document()->saveDocument(saved, nullptr).wasOk());
    ovrin::OvrinDocument::Ptr reread(new ovrin::OvrinDocument());
    ASSERT_TRUE(reread->loadDocument(saved, nullptr).wasOk());
    EXPECT_EQ(reread->record.get(), row.record);
    EXPECT_EQ(reread->recChannel.get(), 1u << (row.shownChannel - 1));
}

INSTANTIATE_TEST_SUITE_P(Table, ChoosingAnInputAfterTheLoad,
                         ::testing::Values(ChosenInputCase{"OneChannelInput", 1, "Desk Mic", 1, 1},
                                           ChosenInputCase{"InputWithTheProjectsChannel", 2, "Bench Mic", 2,
                                                           2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every change of the label names the file it shows in the tooltip, and no tooltip for none.
TEST_F(MicrophonePage, FileLabelTooltipFollowsTheLabel)
{
    CaptureManager::getInstance()->setCaptureDevices({{"ALSA:USB Mic", {48000}, 2, true}});
    CaptureManager::getInstance()->currentInput.store(0);
    const auto chosen = write("chosen.txt", calibrationTable("# chosen\n"));
    const auto broken = write("broken.txt", "not a calibration\n");
    const juce::File elsewhere("/home/someone-else/Calibration/mic-7421.txt");
    InputsPageComponent page(1);
    testsupport::ScriptedDialogs dialogs;

    struct Step
    {
        const char* what;
        std::function<void()> action;
        juce::String label;
        juce::String tooltip;
    };
    const std::vector<Step> steps{
        {"project load",
         [&]
         {
             auto* loaded = new ovrin::OvrinDocument();
             loaded->miccalfile = elsewhere;
             ovrin::OvrinFileManager::getInstance()->setDocument(loaded);
             ovrin::DataProxy::getInstance()->channelsReloaded();
         },
         "mic-7421.txt (file not on this machine)", elsewhere.getFullPathName()},
        {"load", [&] { ASSERT_TRUE(page.loadCalibrationFile(chosen, true)); }, "chosen.txt",
         chosen.getFullPathName()},
        {"clear", [&] { page.getClearButton().triggerClick(); }, "  -  ", ""},
        {"load again", [&] { ASSERT_TRUE(page.loadCalibrationFile(chosen, true)); }, "chosen.txt",
         chosen.getFullPathName()},
        {"failed load", [&] { EXPECT_FALSE(page.loadCalibrationFile(broken, true)); }, "  -  ", ""}};
    for (const auto& step : steps)
    {
        step.action();
        EXPECT_TRUE(testsupport::runMessageLoopUntil([&] { return page.getFileLabelText() == step.label; }))
            << step.what << ": " << page.getFileLabelText();
        EXPECT_EQ(page.getFileLabelTooltip(), step.tooltip) << step.what;
    }
}

// The page as designed: 600 by 400; the device list centred left, the channel list centred; the file
// and warning lines in a plain font of height 15, centred left, black on a transparent editor, in the
// text colour of the look and feel.
TEST_F(MicrophonePage, LayoutAndLook)
{
    InputsPageComponent page(1);
    EXPECT_EQ(page.getBounds(), juce::Rectangle<int>(0, 0, 600, 400));
    EXPECT_EQ(page.getDeviceList().getJustificationType(), juce::Justification::centredLeft);
    EXPECT_EQ(page.getChannelList().getJustificationType(), juce::Justification::centred);
    for (const auto* label : {&page.getFileLabel(), &page.getWarningLabel()})
    {
        const auto& font = label->getFont();
        EXPECT_FLOAT_EQ(font.getHeight(), 15.0f);
        EXPECT_FALSE(font.isBold() || font.isItalic());
        EXPECT_EQ(label->getJustificationType(), juce::Justification::centredLeft);
        EXPECT_EQ(label->findColour(juce::TextEditor::textColourId), juce::Colour(0xff000000));
        EXPECT_EQ(label->findColour(juce::TextEditor::backgroundColourId), juce::Colours::transparentBlack);
        EXPECT_FALSE(label->isColourSpecified(juce::Label::textColourId));
    }
    EXPECT_FALSE(page.isWarningShown());
}

TEST_F(MicrophonePage, ButtonsAndWarningShowTheirArchivePictures)
{
    InputsPageComponent page(1);
    auto* resources = ResourceManager::getInstance();
    const std::vector<std::pair<const StandardButton*, const char*>> buttons{
        {&page.getLoadButton(), "assets/img/upload.png"}, {&page.getClearButton(), "assets/img/clear.png"}};
    for (const auto& [button, asset] : buttons)
    {
        const auto expected = resources->getImage(asset);
        ASSERT_TRUE(expected.isValid()) << asset;
        EXPECT_TRUE(button->hasImages) << asset;
        EXPECT_EQ(button->normalImage, expected) << asset;
        EXPECT_EQ(button->overImage, expected) << asset;
        EXPECT_EQ(button->disabledImage, expected) << asset;
    }
    const auto warning = resources->getImage("assets/img/warning_icon.png");
    ASSERT_TRUE(warning.isValid());
    EXPECT_EQ(page.getWarningImage(), warning);
}

TEST_F(MicrophonePage, FailedAutomaticLoadKeepsTheRememberedMapping)
{
    CaptureManager::getInstance()->setCaptureDevices({{"ALSA:USB Mic", {48000}, 2, true}});
    CaptureManager::getInstance()->currentInput.store(0);
    const auto broken = write("broken.txt", "not a calibration\n");
    SettingsManager::userSettings().setValue(
        "MicCalFileMapping", updateCalibrationMapping({}, "ALSA:USB Mic", broken.getFullPathName()));
    InputsPageComponent page(1);
    testsupport::ScriptedDialogs dialogs;
    EXPECT_FALSE(page.loadCalibrationFile(broken, true));
    testsupport::runMessageLoopFor(50);
    EXPECT_TRUE(dialogs.boxes().empty());
    EXPECT_EQ(
        mappedCalibrationFile(SettingsManager::userSettings().getValue("MicCalFileMapping"), "ALSA:USB Mic"),
        broken.getFullPathName());
}

struct PlaybackCaptureCase
{
    const char* name;
    unsigned int capabilities;
    std::vector<std::string> inputNames;
    bool listed; // the processor's own input (id 1000) is offered
    std::vector<juce::String> channels;
};

class CaptureThroughPlaybackDevice : public MicrophonePage,
                                     public ::testing::WithParamInterface<PlaybackCaptureCase>
{
protected:
    void TearDown() override
    {
        auto* audio = AudioManager::getInstance();
        audio->setCurrentDevice(-1);
        audio->setDevices({});
        device.reset(); // after the registry let go of it
        MicrophonePage::TearDown();
    }

    std::shared_ptr<velumo_io::testing::CallLog> log = std::make_shared<velumo_io::testing::CallLog>();
    std::unique_ptr<velumo_io::testing::FakeDevice> device;
};

// The processor as the current playback device, no other capture input: the page offers the
// processor's own input and lists the channels it captures on.
TEST_P(CaptureThroughPlaybackDevice, ListsTheChannelsItDelivers)
{
    velumo_io::testing::FakeDeviceScript script;
    script.name = "Sim Processor";
    script.capabilities = GetParam().capabilities;
    script.inputChannelNames = GetParam().inputNames;
    device = std::make_unique<velumo_io::testing::FakeDevice>(script, log);
    offerOnly(*device, "Halvex", "Sim Processor");
    auto* audio = AudioManager::getInstance();
    ASSERT_TRUE(audio->setCurrentDevice(0));
    CaptureManager::getInstance()->setCaptureDevices({});
    CaptureManager::getInstance()->currentInput.store(-1);

    InputsPageComponent page(1);
    testsupport::runMessageLoopFor(50); // the list's asynchronous notifications
    auto& devices = page.getDeviceList();
    auto& channels = page.getChannelList();
    if (!GetParam().listed)
    {
        EXPECT_EQ(devices.indexOfItemId(InputsPageComponent::playbackDeviceId), -1);
        EXPECT_EQ(channels.getNumItems(), 0);
        return;
    }
    EXPECT_EQ(devices.getSelectedId(), InputsPageComponent::playbackDeviceId);
    EXPECT_EQ(CaptureManager::getInstance()->currentInput.load(), -2);
    std::vector<juce::String> listed;
    for (int i = 0; i < channels.getNumItems(); ++i)
        listed.push_back(channels.getItemText(i));
    EXPECT_EQ(listed, GetParam().channels);
    EXPECT_EQ(channels.getSelectedId(), 1);
    EXPECT_EQ(channels.isEnabled(), GetParam().channels.size() > 1);
}

INSTANTIATE_TEST_SUITE_P(
    MicrophonePage, CaptureThroughPlaybackDevice,
    ::testing::Values(
        // A first-generation processor: capture, but no input channels reported.
        PlaybackCaptureCase{"UnnamedMonoCapture", velumo_io::Capability_kCapture, {}, true, {"1"}},
        PlaybackCaptureCase{"NamedInputs",
                            velumo_io::Capability_kCapture | velumo_io::Capability_kHostStimulus,
                            {"Mic A", "Mic B"},
                            true,
                            {"Mic A", "Mic B"}},
        PlaybackCaptureCase{"NoCapture", velumo_io::Capability_kHostStimulus, {}, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InputIds, ConvertBothWays)
{
    const std::vector<std::pair<int, int>> table{{0, -1}, {-1, -1}, {1, 0}, {5, 4}, {1000, -2}};
    for (const auto& [id, input] : table)
        EXPECT_EQ(InputsPageComponent::inputOfId(id), input) << id;
    EXPECT_EQ(InputsPageComponent::idOfInput(-2), 1000);
    EXPECT_EQ(InputsPageComponent::idOfInput(-1), -1);
    EXPECT_EQ(InputsPageComponent::idOfInput(3), 4);
}
} // namespace
