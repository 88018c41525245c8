// Project save and load through the step panel, the dialog seams and the DSP pool, and the load
// checks of a project against the devices at hand.

#include "audio/AudioManager.h"
#include "audio/capture/CaptureManager.h"
#include "dsp/jobs/DspJobManager.h"
#include "dsp/jobs/FIRtoFIIRJobs.h"
#include "model/FiirConversionRemarks.h"
#include "model/OvrinFileManager.h"
#include "model/ProjectFile.h"
#include "utils/folders/AppFolders.h"
#include "utils/settings/SettingsManager.h"
#include "utils/tasks/TaskManager.h"
#include "utils/testsupport/ScriptedDialogs.h"
#include "utils/testsupport/TemporaryFolder.h"
#include "utils/testsupport/UnwritableFolder.h"
#include "view/pages/WorkflowPageSetup.h"
#include "view/tests/ViewTestSupport.h"
#include "view/windows/DesktopServices.h"
#include "view/windows/ProgressWindow.h"
#include "view/windows/WorkflowManager.h"

#include <velumo_io/testing/FakeDevice.h>

#include "SubwooferFir.h"

#include <condition_variable>
#include <mutex>

namespace
{
using testsupport::runMessageLoopUntil;

/** Answers file choosers from a script and records browser calls. */
class ScriptedDesktop : public DesktopServices
{
public:
    // The answer stays in place until a test sets next again, so repeated saves get the same file.
    // The recorded titles also count the choosers: an unchanged size shows that none was opened.
    juce::File chooseFile(const juce::String& title, const juce::File&, const juce::String&, bool) override
    {
        titles.add(title);
        return next;
    }
    // Reports success without starting a browser, so the caller goes on as if the page had opened.
    bool openInBrowser(const juce::URL& url) override
    {
        opened.add(url.toString(false));
        return true;
    }
    // A default-constructed File stands for a chooser closed without a choice.
    juce::File next;
    juce::StringArray titles, opened;
};

// Fixture with a step panel wired to the workflow manager and a current document that names both
// devices, as saving demands. The title "before" is the marker: a test that finds it afterwards
// knows that neither a save nor a load took effect.
class Projects : public ViewTest
{
protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        // With no device types the capture manager finds no inputs of the machine running the
        // test, so every recording device named in a project counts as missing unless a test
        // supplies a list itself.
        CaptureManager::setDeviceTypeFactory([] { return CaptureManager::DeviceTypeList{}; });
        folder = testsupport::createTemporaryFolder("velumo-projects");
        // The false keeps this panel from opening the last project; the test of that feature
        // builds its own panel with true.
        panel = std::make_unique<ProgressWindow>(nullptr, false);
        panel->setBounds(0, 0, 200, 600);
        WorkflowManager::getInstance()->setStepPanel(panel.get());
        createWorkflowPages(*WorkflowManager::getInstance(), {});
        document()->playback = "Fake:Device";
        document()->record = "ALSA:Mic";
        document()->channels = 2u;
        document()->title = "before";
        // Starts from an unmodified document, so a later isModified() result comes from the test's
        // own steps.
        document()->setModified(false);
    }
    void TearDown() override
    {
        // Comes before the panel is destroyed, because SetUp gave the manager a raw pointer to it.
        WorkflowManager::getInstance(true);
        panel.reset();
        // The file manager outlives the test, so it gets a fresh document instead of keeping a
        // loaded or renamed one for the next test.
        ovrin::OvrinFileManager::getInstance()->setDocument(new ovrin::OvrinDocument());
        // The fake devices are locals of the test bodies, so the list must not carry their
        // pointers into the next test.
        AudioManager::getInstance()->setDevices({});
        // Lifts any read-only flag through the whole tree first, since it could keep the deletion
        // from succeeding.
        folder.setReadOnly(false, true);
        folder.deleteRecursively();
        ViewTest::TearDown();
    }
    // Asks the manager on each call instead of keeping a pointer, so a check made after a load
    // reads the document that is current then.
    static ovrin::OvrinDocument::Ptr document()
    {
        return ovrin::OvrinFileManager::getInstance()->getDocument();
    }

    /** Saves with the chooser answering chosen; waits for the result. */
    void save(const juce::File& chosen)
    {
        desktop.next = chosen;
        panel->saveProject();
        waitForButtons();
    }
    // Both buttons being enabled again is the sign that a save or load has ended. ASSERT_TRUE
    // leaves only this helper when it fails; the calling test goes on with its own checks.
    void waitForButtons()
    {
        ASSERT_TRUE(runMessageLoopUntil(
            [this] { return panel->saveButton.isEnabled() && panel->loadButton.isEnabled(); }));
        // Handles messages that arrive just after the buttons come back, such as a late box.
        // Without this, a check that no box was shown could pass too early.
        testsupport::runMessageLoopFor(50);
    }

    // The boxes add up over a whole test, so later checks index past earlier ones: a box at index
    // 1 follows one already counted.
    testsupport::ScriptedDialogs dialogs;
    ScriptedDesktop desktop;
    // Must be declared after desktop, which it refers to. Members are destroyed in reverse order,
    // so the installed services go before the object behind them.
    ScopedDesktopServices installed{desktop};
    juce::File folder;
    std::unique_ptr<ProgressWindow> panel;
};

TEST_F(Projects, ChosenNameGetsTheProjectExtensionAndBecomesTheTitle)
{
    struct Case
    {
        const char* chosen;
        const char* written;
        const char* title;
    };
    // In the first row the extension .txt is replaced, not extended. In the second, .oprj is
    // appended and the file name keeps its special characters, while the title turns each of <, >
    // and & into an underscore: a<b>&c becomes a_b__c, with two underscores for the adjacent > and
    // &.
    for (const auto& c : {Case{"room.txt", "room.oprj", "room"}, Case{"a<b>&c", "a<b>&c.oprj", "a_b__c"}})
    {
        SCOPED_TRACE(c.chosen);
        save(folder.getChildFile(c.chosen));
        EXPECT_TRUE(folder.getChildFile(c.written).existsAsFile());
        // Nothing may be left under the name as chosen. The second condition would exempt a row
        // whose chosen name already is the written one.
        EXPECT_FALSE(folder.getChildFile(c.chosen).existsAsFile() && juce::String(c.chosen) != c.written);
        EXPECT_EQ(document()->title.get(), c.title);
        EXPECT_EQ(panel->getWindowTitle(), ProgressWindow::windowTitleFor(c.title));
        EXPECT_FALSE(document()->isModified());
    }
    EXPECT_TRUE(dialogs.boxes().empty());
    EXPECT_EQ(desktop.titles[0], "Save project...");
}

// The chosen room.txt does not exist, but room.oprj does. The question therefore appears only if
// the extension is settled before the check for an existing file.
TEST_F(Projects, OverwriteQuestionConcernsTheFileReallyWritten)
{
    const auto target = folder.getChildFile("room.oprj");
    ASSERT_TRUE(target.replaceWithText("old"));
    dialogs.answerNext(false);
    desktop.next = folder.getChildFile("room.txt");
    // The checks follow without waitForButtons(), so the question must be asked and declined
    // before saveProject() returns.
    panel->saveProject();
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_TRUE(dialogs.boxes()[0].text.contains("room.oprj"));
    EXPECT_EQ(target.loadFileAsString(), "old") << "Cancel keeps the file";
    EXPECT_EQ(document()->title.get(), "before");

    dialogs.answerNext(true);
    save(folder.getChildFile("room.txt"));
    EXPECT_NE(target.loadFileAsString(), "old");
    EXPECT_EQ(document()->title.get(), "room");
}

// Covers two ways to end without a file: an empty answer from the chooser, which shows no box, and
// a document without a record device, which is refused with one. The single box counted at the end
// belongs to the second.
TEST_F(Projects, EmptyChoiceAndMissingDevicesSaveNothing)
{
    save(juce::File());
    EXPECT_EQ(desktop.titles.size(), 1);
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles), 0);

    document()->record = juce::String();
    desktop.next = folder.getChildFile("room.oprj");
    panel->saveProject();
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].title, "Save project");
    EXPECT_EQ(dialogs.boxes()[0].text, "No playback or record device has been chosen!");
    EXPECT_EQ(desktop.titles.size(), 1) << "refused before any file is chosen";
}

// Saving must go through another file in the same folder and then replace the target. With the
// folder unwritable that fails, whereas writing straight into the old file would succeed and lose
// its content.
TEST_F(Projects, FailedSaveKeepsTheOldFileAndTheTitle)
{
    // The old file itself stays writable: only a save that does not write it in place fails.
    const auto target = folder.getChildFile("room.oprj");
    ASSERT_TRUE(target.replaceWithText("old"));
    // Agrees to the overwrite question, since the name room resolves to the existing room.oprj.
    // That question is box 0, and the error checked below is box 1.
    dialogs.answerNext(true);
    {
        // The block keeps the folder unwritable until save() has waited for the result, and
        // restores it before the checks and the clean-up.
        const testsupport::UnwritableFolder unwritable(folder);
        ASSERT_TRUE(unwritable.bindsThisProcess()) << "root could not act as another user";
        save(folder.getChildFile("room"));
    }
    EXPECT_EQ(target.loadFileAsString(), "old");
    EXPECT_EQ(document()->title.get(), "before");
    EXPECT_EQ(panel->getWindowTitle(), "");
    ASSERT_EQ(dialogs.boxes().size(), 2u);
    EXPECT_EQ(dialogs.boxes()[1].title, "Save project");
}

TEST_F(Projects, EditsMadeWhileAFailedSaveRanKeepTheProjectModified)
{
    // The hook runs on the save's worker after the file is written: an edit on another page lands
    // there, then the replacement fails because the temporary file is gone.
    for (const bool editWhileSaving : {true, false})
    {
        SCOPED_TRACE(editWhileSaving ? "edited while saving" : "nothing edited");
        // The first round leaves the document modified, so the flag is reset for the round without
        // an edit.
        document()->setModified(false);
        ovrin::projectfile::setBeforeReplaceHook(
            [editWhileSaving](const juce::File& temporary)
            {
                if (editWhileSaving)
                    document()->roomType = document()->roomType.get() + 1;
                // Takes away the file that is about to replace the target, which makes the save
                // fail after its writing has succeeded.
                temporary.deleteFile();
            });
        save(folder.getChildFile(editWhileSaving ? "edited" : "plain"));
        // Removes the hook once the save has ended, so that it does not act on later saves.
        ovrin::projectfile::setBeforeReplaceHook({});
        // Boxes from both rounds add up: one after the first, two after the second.
        ASSERT_EQ(dialogs.boxes().size(), editWhileSaving ? 1u : 2u);
        EXPECT_EQ(dialogs.boxes().back().title, "Save project");
        EXPECT_EQ(document()->title.get(), "before");
        // A failed save must neither clear the flag set by an edit made meanwhile nor set it when
        // nothing was edited.
        EXPECT_EQ(document()->isModified(), editWhileSaving);
    }
}

TEST_F(Projects, SaveIntoAFolderThatIsAFileFailsVisibly)
{
    // A parent that is a regular file makes the write fail for every user, root included.
    const auto blocker = folder.getChildFile("file");
    ASSERT_TRUE(blocker.replaceWithText("x"));
    save(blocker.getChildFile("room.oprj"));
    EXPECT_EQ(document()->title.get(), "before");
    EXPECT_EQ(panel->getWindowTitle(), "");
    // The only box is the error: the target does not exist, so no overwrite question comes first.
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].title, "Save project");
    EXPECT_EQ(blocker.loadFileAsString(), "x");
}

TEST_F(Projects, OpenLastNamingAMissingFileShowsTheLoadError)
{
    // Both settings must be in place before the panel below is built, because its construction
    // starts the load.
    SettingsManager::userSettings().setValue("LastOpenedProject",
                                             folder.getChildFile("gone.oprj").getFullPathName());
    SettingsManager::userSettings().setValue("OpenLast", true);
    ProgressWindow startup(nullptr, true);
    ASSERT_TRUE(runMessageLoopUntil([&] { return !dialogs.boxes().empty(); }));
    EXPECT_EQ(dialogs.boxes()[0].title, "Load project");
    EXPECT_TRUE(dialogs.boxes()[0].text.contains("gone.oprj"));
    // Lets the load finish before startup, a local of this test, is destroyed.
    ASSERT_TRUE(runMessageLoopUntil([&] { return startup.loadButton.isEnabled(); }));
    EXPECT_EQ(document()->title.get(), "before") << "the current project stays";
}

/** A project file with the given devices, written beside the test. */
juce::File writeProject(const juce::File& folder, const juce::String& name, const juce::String& playback,
                        const juce::String& record, const std::vector<uint32_t>& measurementIds = {})
{
    // A separate document, not the manager's, so the current project stays "before" until the file
    // is loaded.
    ovrin::OvrinDocument::Ptr project(new ovrin::OvrinDocument());
    project->title = name;
    project->playback = playback;
    project->record = record;
    project->channels = 2u;
    project->srPlay = 48000u;
    project->srCapture = 48000u;
    project->setChannelMapping(0, 0, "Left");
    project->setChannelMapping(1, 1, "Right");
    // Only channel 0 gets an attenuation. The load checks still expect one device call for each of
    // the two mapped channels.
    project->setChannelAttenuation(0, -3.0f);
    for (const auto id : measurementIds)
        project->setMeasurement(new ovrin::MultiChannelMeasurement(), id);
    const auto file = folder.getChildFile(name + ".oprj");
    // EXPECT is used because ASSERT needs a function returning void; a failed save is reported,
    // but the file is returned all the same.
    EXPECT_TRUE(project->saveDocument(file, nullptr).wasOk());
    return file;
}

struct LoadCase
{
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char* name;
    const char* playback;
    const char* record;
    bool refused;
    const char* report; // the box text after "Load messages:\n"; empty: no box
    // Ids count from 0 while the report counts positions from 1, so id 1000 is reported as
    // position 1001 and 999 is the highest id within the bound.
    std::vector<uint32_t> measurementIds = {};
};

class LoadChecks : public Projects, public ::testing::WithParamInterface<LoadCase>
{
};

// Runs each row through the panel's real load. A refused project must leave title, device choice
// and window title alone; an accepted one must switch all three and become the last opened
// project.
TEST_P(LoadChecks, ReportRefusalAndTheDevicesCalls)
{
    const auto& c = GetParam();
    auto log = std::make_shared<velumo_io::testing::CallLog>();
    velumo_io::testing::FakeDeviceScript script;
    velumo_io::testing::FakeDevice device(script, log);
    offerOnly(device);
    // Drops calls made while the device was being offered, so the counts below belong to the load
    // alone.
    log->clear();

    const auto file = writeProject(folder, "loaded", c.playback, c.record, c.measurementIds);
    desktop.next = file;
    panel->loadProject();
    waitForButtons();

    // A refused row has to show its box, so it is waited for. For the other rows the condition
    // holds at once.
    ASSERT_TRUE(runMessageLoopUntil([&] { return !c.refused || !dialogs.boxes().empty(); }));
    const auto boxes = dialogs.boxes();
    if (juce::String(c.report).isEmpty())
        EXPECT_TRUE(boxes.empty());
    else
    {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Load project");
        EXPECT_EQ(boxes[0].text, "Load messages:\n" + juce::String(c.report));
    }
    EXPECT_EQ(document()->title.get(), c.refused ? "before" : "loaded");
    if (c.refused)
    {
        EXPECT_EQ(AudioManager::getInstance()->getCurrentDevice().device, nullptr)
            << "device choice unchanged";
        EXPECT_EQ(log->count("setChannelAttenuation"), 0u) << "a refused project touches no device";
        EXPECT_EQ(log->count("start"), 0u);
        EXPECT_EQ(panel->getWindowTitle(), "");
    }
    else
    {
        EXPECT_EQ(AudioManager::getInstance()->getCurrentDevice().device, &device);
        EXPECT_EQ(log->count("setChannelAttenuation"), 2u);
        EXPECT_EQ(panel->getWindowTitle(), ProgressWindow::windowTitleFor("loaded"));
        EXPECT_EQ(SettingsManager::userSettings().getValue("LastOpenedProject"), file.getFullPathName());
        // Without measurements the workflow is unlocked through the measurements page.
        for (size_t i = 0; i < panel->steps.size(); ++i)
            EXPECT_EQ(panel->steps[i].enabled, i <= 3) << i;
    }
}

// A missing microphone alone does not refuse a project, as PresentPlaybackMissingInput shows, but
// an undefined one does, even with the playback device present. Fake:Device is unavailable for
// recording because the capture list is empty. Id 4294967295 is the largest 32-bit value, so its
// position 4294967296 must be computed in a wider type; in 32 bits it would wrap to 0 and look
// harmless.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadChecks,
    ::testing::Values(
        LoadCase{"NoDevices", "", "", true,
                 "- No playback device defined in project\n- No recording device defined in project\n"
                 "- Project not loaded, no playback device is in use"},
        LoadCase{"PresentPlaybackNoRecord", "Fake:Device", "", true,
                 "- No recording device defined in project\n"
                 "- Project not loaded, no playback device is in use"},
        LoadCase{"MissingPlayback", "Fake:Gone", "Fake:Device", true,
                 "- Playback device 'Gone' currently not available\n"
                 "- Recording device 'Fake:Device' currently not available\n"
                 "- Project not loaded, no playback device is in use"},
        LoadCase{"PresentPlaybackMissingInput", "Fake:Device", "ALSA:Mic", false,
                 "- Recording device 'ALSA:Mic' currently not available"},
        // A damaged file's measurement id would make the measurement page build a marker per id.
        LoadCase{"MeasurementIdOutOfRange",
                 "Fake:Device",
                 "ALSA:Mic",
                 true,
                 "- Recording device 'ALSA:Mic' currently not available\n"
                 "- Measurement position 4294967296 is out of range, a project holds at most 1000 positions\n"
                 "- Project not loaded, no playback device is in use",
                 {0, 4294967295u}},
        LoadCase{"MeasurementIdAtTheBound",
                 "Fake:Device",
                 "ALSA:Mic",
                 true,
                 "- Recording device 'ALSA:Mic' currently not available\n"
                 "- Measurement position 1001 is out of range, a project holds at most 1000 positions\n"
                 "- Project not loaded, no playback device is in use",
                 {1000}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Projects, LoadChecksAttenuateOnlyChannelsThatHaveADeviceOutput)
{
    auto log = std::make_shared<velumo_io::testing::CallLog>();
    velumo_io::testing::FakeDeviceScript script;
    script.outputChannelNames = {"Left", "Right", "Center"};
    velumo_io::testing::FakeDevice device(script, log);
    offerOnly(device);

    ovrin::OvrinDocument::Ptr project(new ovrin::OvrinDocument());
    project->title = "unrouted";
    project->playback = "Fake:Device";
    project->record = "Fake:Device";
    project->channels = 3u;
    project->srPlay = 48000u;
    project->srCapture = 48000u;
    // The channels are crossed on purpose: project channel 0 goes to output 1 and channel 2 to
    // output 0. The names disagree with the device's own, so the expected calls can only come from
    // the output index.
    project->setChannelMapping(0, 1, "Left");
    project->setChannelMapping(1, 0xFFFFFFFFu, "Unrouted"); // no device output
    project->setChannelMapping(2, 0, "Right");
    // Three different values, so a misdirected call would show which channel it came from; 6.0
    // must not appear at all.
    project->setChannelAttenuation(0, 3.0f);
    project->setChannelAttenuation(1, 6.0f);
    project->setChannelAttenuation(2, 1.0f);
    const auto file = folder.getChildFile("unrouted.oprj");
    ASSERT_TRUE(project->saveDocument(file, nullptr).wasOk());
    log->clear();

    desktop.next = file;
    panel->loadProject();
    waitForButtons();
    ASSERT_EQ(document()->title.get(), "unrouted");
    std::vector<std::vector<std::string>> calls;
    for (const auto& call : log->recordsOf("setChannelAttenuation"))
        calls.push_back(call.arguments);
    // Each entry holds the device output and the attenuation, in the order of the project
    // channels: channel 0 gives output 1 with 3, channel 2 gives output 0 with 1, and channel 1
    // gives no call.
    EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"1", "3.000000"}, {"0", "1.000000"}}))
        << "the unrouted channel's attenuation goes nowhere";
}

// The project file keeps the filters, not what their conversion found: a project loaded through the
// step panel tells of the conversions as close as the device allows, as it did before its save, so
// that every export and filter save names them before the filters go out.
TEST_F(Projects, LoadedProjectTellsOfItsConversionsAsCloseAsTheDeviceAllows)
{
    velumo_io::testing::FakeDeviceScript script;
    velumo_io::testing::FakeDevice device(script, std::make_shared<velumo_io::testing::CallLog>());
    offerOnly(device);

    constexpr std::uint32_t rate = 48000, channel = 1;
    ovrin::OvrinDocument::Ptr project(new ovrin::OvrinDocument());
    project->title = "remarked";
    project->playback = "Fake:Device";
    project->record = "Fake:Device";
    project->channels = 2u;
    project->srPlay = rate;
    project->srCapture = rate;
    juce::StringPairArray layout;
    layout.set("NbrOfFIRTaps", "1000");
    layout.set("NbrOfIIRSections", "4");
    // The filter layout is stored per sample rate, so it is entered under the same rate that the
    // job and the remarks use.
    project->topology["FIIR"] = {{rate, layout}};
    ovrintoolbox::targetParamS target;
    target.lowLimitHz = 15.0f;
    target.highLimitHz = 20000.0f;
    project->setChannelTarget(channel, target);
    // A subwoofer's FIR whose band below 40 Hz lies in its tail, which 4 sections follow in part.
    const auto fir = subwooferfir::make({});
    // The vector takes a non-const pointer, hence the const_cast on the FIR's data.
    const ovrintoolbox::Vector<float> taps{static_cast<int32_t>(fir.size()), const_cast<float*>(fir.data())};
    project->getChannelFilters(channel).setMinPhaseFIR(rate, &taps);
    auto* pool = DspJobManager::getInstance();
    bool converted = false;
    const auto group = pool->createTask("conversion");
    // The group and its callback are set up before the job is added, so even a job that ends
    // quickly finds them ready.
    pool->startGroup(
        group, nullptr, [&](std::uint32_t, void*, const DspJobErrors&) { converted = true; }, 1);
    pool->addJob(new FIRtoFIIRMinPhaseJob(group, channel, project, rate), true);
    ASSERT_TRUE(runMessageLoopUntil([&] { return converted; }, 600000));
    const auto told = ovrin::listFiirConversionRemarks(*project, {rate});
    // Makes sure there is a remark to lose. Without it, the comparison at the end could pass with
    // two empty descriptions.
    ASSERT_EQ(told.size(), 1);
    const auto file = folder.getChildFile("remarked.oprj");
    ASSERT_TRUE(project->saveDocument(file, nullptr).wasOk());

    desktop.next = file;
    panel->loadProject();
    waitForButtons();
    ASSERT_EQ(document()->title.get(), "remarked");
    EXPECT_NE(document()->getChannelFilters(channel).forRate(rate).minPhaseFIIR, nullptr);
    // The project in memory still has what its conversion found, so it serves as the reference for
    // the document read back from the file.
    EXPECT_EQ(ovrin::describeFiirConversionRemarks(*document(), {rate}),
              ovrin::describeFiirConversionRemarks(*project, {rate}));
}

// A project whose microphone is not here is recorded with the current input; the load tells so and
// leaves the project naming its own microphone, unmodified.
TEST_F(Projects, ALoadRecordingWithTheCurrentInputKeepsTheProjectsOwnMicrophone)
{
    velumo_io::testing::FakeDeviceScript script;
    velumo_io::testing::FakeDevice device(script, std::make_shared<velumo_io::testing::CallLog>());
    offerOnly(device);
    auto* capture = CaptureManager::getInstance();
    // Offers one input, which is not the microphone the project names, and makes it the current
    // one by its index 0.
    capture->setCaptureDevices({{"ALSA:Bench Mic", {44100, 48000}, 2}});
    capture->currentInput.store(0);

    const auto file = writeProject(folder, "elsewhere", "Fake:Device", "ALSA:Studio Mic");
    desktop.next = file;
    panel->loadProject();
    waitForButtons();

    ASSERT_EQ(document()->title.get(), "elsewhere");
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    // The missing device is reported with its full name, the replacement without the ALSA: prefix.
    EXPECT_EQ(dialogs.boxes()[0].text, "Load messages:\n- Recording device 'ALSA:Studio Mic' currently not "
                                       "available\n- Project will use recording device 'Bench Mic'");
    EXPECT_EQ(capture->currentInput.load(), 0) << "the current input records";
    // The replacement applies to recording only. Writing it into the document would change the
    // project just by opening it and mark it as modified.
    EXPECT_EQ(document()->record.get(), "ALSA:Studio Mic");
    EXPECT_FALSE(document()->isModified());
    // The capture manager outlives the test, so the device and the current input set above are
    // cleared again.
    capture->setCaptureDevices({});
    capture->setParameters(-1, 0, 0.0);
}
} // namespace

namespace
{
/** Holds one pool thread until released. */
class PoolHold : public DspJobBase
{
public:
    // Keeps references only, so the mutex, the condition variable and the flag must outlive the
    // job's run.
    PoolHold(std::mutex& m, std::condition_variable& c, bool& r)
        : DspJobBase(noDspJobGroup, "PoolHold"), mutex(m), cv(c), released(r)
    {
    }
    ovrintoolbox::ERR_CODE run() override
    {
        std::unique_lock lock(mutex);
        // The predicate guards against spurious wake-ups and lets a job that starts after the
        // release pass without waiting.
        cv.wait(lock, [this] { return released; });
        return ovrintoolbox::OK;
    }

private:
    std::mutex& mutex;
    std::condition_variable& cv;
    bool& released;
};

TEST_F(Projects, LoadCancelledFromTheTaskBarShowsNoBoxAndChangesNothing)
{
    const auto file = writeProject(folder, "cancelled", "Fake:Device", "ALSA:Mic");
    auto* jobs = DspJobManager::getInstance();
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    // One holding job per pool thread occupies the whole pool, so the load is certain to be still
    // waiting when it is cancelled.
    for (int i = 0; i < jobs->getNumThreads(); ++i)
        jobs->addJob(new PoolHold(mutex, cv, released), true);

    // Starts the load directly with the file, so no chooser is involved.
    panel->startLoad(file); // queued behind the held threads
    auto* tasks = TaskManager::getInstance();
    // The predicate does the cancelling itself: it looks for the load's task by the start of its
    // name, cancels it and ends the wait by returning true.
    ASSERT_TRUE(runMessageLoopUntil(
        [&]
        {
            for (const auto& task : tasks->getTasks())
                if (task->getName().startsWith("Loading project 'cancelled'"))
                {
                    task->cancel(); // what the task bar's cancel button does
                    return true;
                }
            return false;
        }));
    {
        // The flag is changed under the mutex, so a thread between testing it and going to sleep
        // cannot miss the wake-up. The block frees the mutex before the threads are notified.
        const std::lock_guard lock(mutex);
        released = true;
    }
    cv.notify_all();
    // The buttons must come back after a cancelled load too, once the released pool has dealt with
    // the queued job.
    waitForButtons();
    EXPECT_TRUE(dialogs.boxes().empty());
    EXPECT_EQ(document()->title.get(), "before");
}
} // namespace
