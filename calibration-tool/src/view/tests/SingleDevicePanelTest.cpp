// The single-device panel against fake devices: what one device makes of the project, the status
// lines, and a measured project that is rewritten only after the user agreed.

#include "audio/AudioManager.h"
#include "audio/capture/CaptureManager.h"
#include "model/OvrinFileManager.h"
#include "utils/folders/AppFolders.h"
#include "utils/testsupport/ScriptedDialogs.h"
#include "utils/text/TextFormatter.h"
#include "view/pages/LevelsPage.h"
#include "view/pages/SoundSetupComponentKivo.h"
#include "view/pages/WorkflowPageSetup.h"
#include "view/tests/ViewTestSupport.h"
#include "view/tests/support/MicrophoneFixtures.h"
#include "view/windows/ProgressWindow.h"
#include "view/windows/WorkflowManager.h"

#include <velumo_io/testing/FakeDevice.h>

namespace
{
using velumo_io::testing::FakeDevice;
using velumo_io::testing::FakeDeviceScript;

// Replaces the real scan by a recorder and plays its end by hand: a test fills the device
// registries, builds the panel and calls scanEnded, which makes the panel evaluate what the
// registries hold at that moment.
class SingleDevicePanel : public ViewTest
{
protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        // Has to be in place before a panel is built, since the constructor starts the first scan.
        // The lambda holds the fixture's address, so TearDown takes it out again.
        SoundSetupComponentKivo::setScanStarter([this](SoundSetupComponentKivo&, bool first)
                                                { scans.push_back(first); });
        CaptureManager::getInstance()->setCaptureDevices({{"ALSA:USB Mic", {48000}, 2, true}});
        ovrin::OvrinFileManager::getInstance()->setDocument(new ovrin::OvrinDocument());
        FakeDeviceScript surround;
        // The fourth output carries the #SUB mark. The tests rely on it for channel 3 being a
        // subwoofer and for the six outputs reading as 5.1.
        surround.outputChannelNames = {"Front Left", "Front Right",   "Center",
                                       "LFE #SUB",   "Left Surround", "Right Surround"};
        surround.sampleRates = {48000};
        addDevice(surround, "Surround Processor");
    }
    void TearDown() override
    {
        // The panel goes before the registries are emptied. The device entries hold plain pointers
        // into the devices vector, so they must leave the registry before the fixture's members
        // are destroyed.
        panel.reset();
        SoundSetupComponentKivo::setScanStarter({});
        AudioManager::getInstance()->setCurrentDevice(-1);
        AudioManager::getInstance()->setDevices({});
        CaptureManager::getInstance()->setCaptureDevices({});
        CaptureManager::getInstance()->currentInput.store(-1);
        ViewTest::TearDown();
    }

    // Adds to the devices published so far and sends the whole list again. A test that wants a
    // different single device clears entries and devices first.
    void addDevice(const FakeDeviceScript& script, const char* name)
    {
        devices.push_back(std::make_unique<FakeDevice>(script, log));
        AudioManager::SDeviceEntry entry;
        entry.type = "Fake";
        entry.name = name;
        // The entry points to the fake, while the devices vector owns it. Both pointers of the
        // entry name the same fake.
        entry.device = devices.back().get();
        entry.device2 = devices.back().get();
        entries.push_back(entry);
        AudioManager::getInstance()->setDevices(entries);
    }

    // Calls the handler directly, so the panel has dealt with the scan result when this returns,
    // including questions it asks on the way.
    void scanEnded(const juce::String& previous = {})
    {
        panel->handleMessage(DevicesRescannedMessage(previous, -1, false));
    }

    // Looks the project up afresh, so after a setDocument the next call gives the new project,
    // while a pointer kept from before still names the old one.
    static ovrin::OvrinDocument::Ptr document()
    {
        return ovrin::OvrinFileManager::getInstance()->getDocument();
    }

    // Copies channel to output under the project's lock, so that a test can compare the result
    // without holding it. Both numbers count from 0.
    static std::map<uint32_t, uint32_t> routing()
    {
        const juce::ScopedLock lock(document()->mutex);
        std::map<uint32_t, uint32_t> result;
        for (const auto& [channel, info] : document()->chinfomap)
            result[channel] = info.output;
        return result;
    }

    testsupport::ScriptedDialogs dialogs; // the capture input of the test cannot be opened: a box
    std::shared_ptr<velumo_io::testing::CallLog> log = std::make_shared<velumo_io::testing::CallLog>();
    std::vector<std::unique_ptr<FakeDevice>> devices;
    std::vector<AudioManager::SDeviceEntry> entries;
    // One entry for a started scan: true for the one the constructor starts, false for one started
    // by the rescan button.
    std::vector<bool> scans;
    // Declared last and therefore destroyed first, before the devices and the scan record it may
    // still reach.
    std::unique_ptr<SoundSetupComponentKivo> panel;
};

TEST_F(SingleDevicePanel, TheOneDeviceDefinesTheProject)
{
    panel = std::make_unique<SoundSetupComponentKivo>(0);
    EXPECT_EQ(scans, std::vector<bool>{true});
    EXPECT_FALSE(panel->getRescanButton().isEnabled());
    EXPECT_EQ(panel->getDeviceText(), juce::translate("SC_Initializing"));
    scanEnded();

    EXPECT_TRUE(panel->getRescanButton().isEnabled());
    // The scan result alone makes the single device current; the test selects nothing.
    EXPECT_EQ(AudioManager::getInstance()->getCurrentIndex(), 0);
    EXPECT_EQ(panel->getDeviceText(), "Fake - Surround Processor");
    EXPECT_EQ(panel->getConfigText(), "5.1");
    EXPECT_EQ(panel->getMicText(), "USB Mic");
    auto doc = document();
    EXPECT_EQ(doc->channels.get(), 6u);
    EXPECT_TRUE(doc->customSystem.get());
    EXPECT_TRUE(doc->isSubwoofer(3));
    EXPECT_EQ(doc->recChannel.get(), 1u);
    EXPECT_EQ(doc->playback.get(), "Fake:Surround Processor");
    // Outputs are assigned straight through, counted from 0. The channel groups below count from
    // 1, so the group {5, 6} is channels 4 and 5 here.
    EXPECT_EQ(routing(), (std::map<uint32_t, uint32_t>{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}));
    // Front Left/Right pair up; Left Surround/Right Surround too.
    EXPECT_EQ(doc->getDefaultChannelGroups(), (ovrin::ChannelGroups{{0, {1, 2}}, {1, {5, 6}}}));

    // A rescan forgets device and input first.
    panel->rescanClicked();
    // Both positions are dropped at the click, before a new result arrives, so that no old index
    // is applied to a list that may have changed.
    EXPECT_EQ(AudioManager::getInstance()->getCurrentIndex(), -1);
    EXPECT_EQ(CaptureManager::getInstance()->currentInput.load(), -1);
    EXPECT_EQ(scans, (std::vector<bool>{true, false}));
    EXPECT_EQ(panel->getConfigText(), juce::translate("SC_Initializing"));
}

TEST_F(SingleDevicePanel, StatusLinesForNoneSeveralAndUnreachableDevices)
{
    panel = std::make_unique<SoundSetupComponentKivo>(0);
    // Emptied after the panel was built and before the scan ends, which is the moment the panel
    // reads the registries.
    AudioManager::getInstance()->setDevices({});
    CaptureManager::getInstance()->setCaptureDevices({});
    scanEnded();
    EXPECT_EQ(panel->getDeviceText(), juce::translate("SC_NoDeviceConnected"));
    EXPECT_EQ(panel->getConfigText(), juce::translate("SC_NoDeviceConnected"));
    EXPECT_EQ(panel->getMicText(), juce::translate("SC_NoDeviceConnected"));

    // The fixture's entries still hold the surround device. Adding one more makes two, the number
    // the status text is expected to contain.
    AudioManager::getInstance()->setDevices(entries);
    addDevice(FakeDeviceScript{}, "Second Unit");
    scanEnded();
    EXPECT_EQ(panel->getDeviceText(),
              TextFormatter(juce::translate("SC_MultipleDevicesConnected")).arg(2u).text);
    EXPECT_EQ(panel->getConfigText(), "");

    // One entry whose device cannot be made current.
    AudioManager::SDeviceEntry broken;
    // Neither device pointer is set, so there is nothing to make current. Both status lines have
    // to report the failure instead of keeping the text of the previous case.
    broken.type = "Fake";
    broken.name = "Gone";
    AudioManager::getInstance()->setDevices({broken});
    scanEnded();
    EXPECT_EQ(panel->getDeviceText(), juce::translate("SC_FailedToEnableDevice"));
    EXPECT_EQ(panel->getConfigText(), juce::translate("SC_FailedToEnableDevice"));

    // A device that reports itself not connected is left alone.
    FakeDeviceScript offline;
    offline.connected = false;
    // The registry holds the broken entry at this point, so the earlier fakes can be destroyed
    // before the offline one is published.
    entries.clear();
    devices.clear();
    addDevice(offline, "Offline Unit");
    scanEnded();
    EXPECT_EQ(panel->getDeviceText(), juce::translate("SC_NoDeviceConnected"));
    // The project still has the channel count it started with: neither the missing, the ambiguous,
    // the broken nor the offline device configured it.
    EXPECT_EQ(document()->channels.get(), 0u);
}

TEST_F(SingleDevicePanel, ADeviceWithoutOutputsLeavesTheChannelCount)
{
    // The registry keeps SetUp's list until addDevice replaces it, so nothing may use the registry
    // between the clearing and that call.
    entries.clear();
    devices.clear();
    FakeDeviceScript none;
    // A default script has outputs, so the list is emptied explicitly.
    none.outputChannelNames = {};
    addDevice(none, "Silent Unit");
    // A count other than 0 is needed here. In a new project, a wrongly written 0 could not be told
    // from a count left alone.
    document()->channels = 2u;
    panel = std::make_unique<SoundSetupComponentKivo>(0);
    scanEnded();
    EXPECT_EQ(panel->getConfigText(), "0.0");
    EXPECT_EQ(document()->channels.get(), 2u);
}

TEST_F(SingleDevicePanel, OnlyADeviceMadeCurrentUnlocksTheLevelsPage)
{
    // The workflow gets the addresses of this window and of the content component below, so both
    // must exist until the workflow is reset at the end of the test.
    ProgressWindow steps(nullptr, false);
    steps.setBounds(0, 0, 200, 600);
    juce::Component content;
    content.setBounds(0, 0, 780, 600);
    auto* workflow = WorkflowManager::getInstance();
    workflow->setStepPanel(&steps);
    workflow->setContentArea(&content);
    createWorkflowPages(*workflow, {});
    const auto levels = (size_t)workflow->indexOfPage<::LevelsPage>();
    // Guards the indexing below. A negative page index would become a huge size_t and fail here as
    // well.
    ASSERT_LT(levels, steps.steps.size());

    panel = std::make_unique<SoundSetupComponentKivo>(0);
    scanEnded();
    // The step has to be seen unlocked first. Otherwise the locked state at the end could simply
    // be one that was never left.
    EXPECT_TRUE(steps.steps[levels].enabled);

    // The one entry's device cannot be made current: a failure, the workflow stays before the levels.
    AudioManager::SDeviceEntry broken;
    broken.type = "Fake";
    broken.name = "Gone";
    AudioManager::getInstance()->setDevices({broken});
    // Going through the button drops the current device first, as the first test shows, so the
    // failure cannot be hidden by the device of the earlier scan.
    panel->rescanClicked();
    scanEnded();
    EXPECT_EQ(panel->getDeviceText(), juce::translate("SC_FailedToEnableDevice"));
    EXPECT_FALSE(steps.steps[levels].enabled);
    // The panel goes first, then the workflow is reset while the step window and the content area
    // it points to are still alive.
    panel.reset();
    WorkflowManager::getInstance(true);
}

// Runs the message loop until everything posted before this call has been delivered.
void deliverPostedMessages()
{
    // Shared with the callback, because the callback may still run after a wait that timed out,
    // when a local variable would be gone.
    auto delivered = std::make_shared<bool>(false);
    // Messages are delivered in the order they were posted, so once this one arrives the earlier
    // ones have been handled.
    juce::MessageManager::callAsync([delivered] { *delivered = true; });
    // A failed assertion leaves this helper but not the calling test, which goes on with its own
    // checks.
    ASSERT_TRUE(testsupport::runMessageLoopUntil([delivered] { return *delivered; }));
}

// A new project configured by its device counts as unchanged; a configured project that the device
// rewrites is a change to save.
TEST_F(SingleDevicePanel, OnlyANewProjectConfiguredByItsDeviceCountsAsUnchanged)
{
    panel = std::make_unique<SoundSetupComponentKivo>(0);
    scanEnded();
    ASSERT_EQ(document()->channels.get(), 6u);
    // A change reported by a posted message could otherwise arrive after the check and go
    // unnoticed.
    deliverPostedMessages();
    EXPECT_FALSE(document()->isModified());

    // The project was set up for a stereo system before: the 5.1 device changes it.
    ovrin::OvrinFileManager::getInstance()->setDocument(new ovrin::OvrinDocument());
    // A channel count and a routing are what make this project a configured one, in contrast to
    // the untouched project above.
    document()->channels = 2u;
    document()->setChannelMapping(0, 0, "L");
    document()->setChannelMapping(1, 1, "R");
    // Setting up the project counts as a change itself. Cleared here, the flag can only come back
    // through the scan.
    document()->setModified(false);
    panel->rescanClicked();
    scanEnded();
    ASSERT_EQ(document()->channels.get(), 6u);
    deliverPostedMessages();
    EXPECT_TRUE(document()->isModified());
}

// The user's answer to the question whether a measured project may be rewritten.
struct RescanAnswer
{
    const char* name;
    bool ok;
};

class MeasuredProjectRescan : public SingleDevicePanel, public ::testing::WithParamInterface<RescanAnswer>
{
};

TEST_P(MeasuredProjectRescan, IsRewrittenOnlyAfterOk)
{
    auto doc = document();
    doc->channels = 2u;
    // Routed crosswise on purpose: a device that configures a project writes 0 to 0 and 1 to 1, so
    // a rewrite despite Cancel would show in the routing.
    doc->setChannelMapping(0, 1, "L");
    doc->setChannelMapping(1, 0, "R");
    doc->setMeasurement(new ovrin::MultiChannelMeasurement(2, false), 1);
    doc->setModified(false);
    panel = std::make_unique<SoundSetupComponentKivo>(0);
    // The answer must be waiting before the scan ends, because the question opens inside that
    // call.
    dialogs.answerNext(GetParam().ok);
    scanEnded();
    // The box about the capture input can appear as well, so the test looks for the title and does
    // not count boxes.
    std::vector<juce::String> titles;
    for (const auto& box : dialogs.boxes())
        titles.push_back(box.title);
    ASSERT_NE(std::find(titles.begin(), titles.end(), "Device changed"), titles.end());
    if (GetParam().ok)
    {
        EXPECT_FALSE(doc->hasMeasurements());
        EXPECT_EQ(doc->channels.get(), 6u);
        EXPECT_EQ(routing().size(), 6u);
    }
    else
    {
        // Cancel has to keep the whole configuration and not just the measurement: the count, the
        // crossed routing, the names and the kind of system.
        EXPECT_TRUE(doc->hasMeasurements());
        EXPECT_EQ(doc->channels.get(), 2u);
        EXPECT_EQ(routing(), (std::map<uint32_t, uint32_t>{{0, 1}, {1, 0}}));
        EXPECT_EQ(doc->getChannelName(0), "L");
        EXPECT_FALSE(doc->customSystem.get());
    }
}

TEST_F(SingleDevicePanel, AMeasuredProjectOfThatDeviceIsNotAskedAgain)
{
    panel = std::make_unique<SoundSetupComponentKivo>(0);
    scanEnded();
    // Six channels, as many as the device has just given the project, so the second scan finds
    // nothing to discard.
    document()->setMeasurement(new ovrin::MultiChannelMeasurement(6, false), 1);
    document()->setModified(false);
    // Boxes of the first scan are left out. A new box about the capture input is allowed, so the
    // loop below checks titles only.
    const auto boxesBefore = dialogs.boxes().size();
    panel->rescanClicked();
    scanEnded();
    for (size_t i = boxesBefore; i < dialogs.boxes().size(); ++i)
        EXPECT_NE(dialogs.boxes()[i].title, "Device changed");
    EXPECT_TRUE(document()->hasMeasurements());
    EXPECT_EQ(document()->channels.get(), 6u);
}

// The two flags give four projects. Only the one with both false, a new project without a
// calibration, takes the default file.
struct DefaultCalibrationCase
{
    const char* name;
    bool fromFile;       // the project was saved or loaded
    bool ownCalibration; // it holds a calibration of its own
};

class DefaultCalibrationOfAScan : public SingleDevicePanel,
                                  public ::testing::WithParamInterface<DefaultCalibrationCase>
{
};

using microphonetest::calibrationPointsOf;
using microphonetest::Points;

// The default calibration file fills a new project that has none; a scan never replaces the
// calibration a project holds, nor gives one to a saved project measured without.
TEST_P(DefaultCalibrationOfAScan, FillsOnlyANewProjectWithout)
{
    const auto& row = GetParam();
    auto folder = getAppFolder(AppFolder::micCalFiles);
    ASSERT_TRUE(folder.createDirectory());
    const auto defaultFile = folder.getChildFile("default-mic.txt");
    const Points defaultPoints{{20.0f, 3.0f},    {50.0f, 2.0f},     {100.0f, 1.0f},
                               {500.0f, 0.5f},   {1000.0f, 0.0f},   {2000.0f, -0.5f},
                               {5000.0f, -1.0f}, {10000.0f, -2.0f}, {20000.0f, -3.0f}};
    // One frequency and gain per line, separated by a tab, after a heading line that the reader
    // has to skip.
    juce::String table = "# default\n";
    for (const auto& [freq, gain] : defaultPoints)
        table << juce::String(freq) << "\t" << juce::String(gain) << "\n";
    ASSERT_TRUE(defaultFile.replaceWithText(table));
    // The test does not create this file. The points checked at the end must therefore come from
    // the project itself and not from reading the path again.
    const juce::File ownFile("/home/someone-else/Calibration/mic-7421.txt");
    const Points ownPoints{{20.0f, 1.5f}, {20000.0f, -2.0f}};

    // Handed to the function directly: neither the file manager nor a panel takes part in this
    // test.
    ovrin::OvrinDocument::Ptr project(new ovrin::OvrinDocument());
    if (row.ownCalibration)
        microphonetest::setCalibration(*project, ownFile, ownPoints);
    if (row.fromFile)
    {
        const auto saved = home.getFolder().getChildFile("project.oprj");
        ASSERT_TRUE(project->saveDocument(saved, nullptr).wasOk());
        // A fresh object is loaded from the file, so what is checked later has really passed
        // through saving and loading.
        project = new ovrin::OvrinDocument();
        ASSERT_TRUE(project->loadDocument(saved, nullptr).wasOk());
        project->setFile(saved); // as the application's load does
    }
    // Setting a calibration or loading may mark the project. From here on, the flag shows what
    // applying the default did.
    project->setModified(false);

    // The rule under test. LoadedWithout has no calibration, yet fromFile is true, so this is
    // false and the project must stay without one.
    const bool filled = !row.fromFile && !row.ownCalibration;
    EXPECT_EQ(SoundSetupComponentKivo::applyDefaultCalibration(*project, defaultFile), filled);
    if (filled)
    {
        EXPECT_EQ(project->miccalfile.get().getFullPathName(), defaultFile.getFullPathName());
        EXPECT_EQ(calibrationPointsOf(*project), defaultPoints);
        EXPECT_TRUE(project->isModified());
        return;
    }
    // A project left alone names its own file, or no file if it had none; the default file must
    // not show up in either case.
    EXPECT_EQ(project->miccalfile.get().getFullPathName(),
              row.ownCalibration ? ownFile.getFullPathName() : juce::String());
    EXPECT_EQ(calibrationPointsOf(*project), row.ownCalibration ? ownPoints : Points{});
    EXPECT_FALSE(project->isModified());
}

// The name of a row becomes part of the test's name, so it has to be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Projects, DefaultCalibrationOfAScan,
                         ::testing::Values(DefaultCalibrationCase{"NewWithout", false, false},
                                           DefaultCalibrationCase{"NewWithItsOwn", false, true},
                                           DefaultCalibrationCase{"LoadedWithItsOwn", true, true},
                                           DefaultCalibrationCase{"LoadedWithout", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Answers, MeasuredProjectRescan,
                         ::testing::Values(RescanAnswer{"Ok", true}, RescanAnswer{"Cancel", false}),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace
