// The setup pages in real X windows, driven by real pointer and key events (xdotool), with screenshots
// saved as test artefacts under <build>/test-artefacts/setup-screenshots.

#include "audio/AudioManager.h"
#include "audio/capture/CaptureManager.h"
#include "model/OvrinFileManager.h"
#include "utils/folders/AppFolders.h"
#include "utils/testsupport/MessageLoop.h"
#include "utils/testsupport/ScriptedDialogs.h"
#include "utils/testsupport/TemporaryHome.h"
#include "view/pages/InputsPageComponent.h"
#include "view/pages/LevelsPageComponent.h"
#include "view/pages/SoundSetupComponent.h"
#include "view/pages/SoundSetupComponentKivo.h"
#include "view/tests/support/MicrophoneFixtures.h"
#include "view/tests/support/TopLevelWindow.h"
#include "view/tests/support/XWindowDriver.h"
#include "view/windows/OvrinLookAndFeel.h"

#include <gtest/gtest.h>
#include <velumo_io/testing/FakeDevice.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

namespace
{
using namespace xwindowtest;

/** A top-level window in the page area's white. */
struct Host : TopLevelWindow
{
    Host(const juce::String& title, juce::Component& content)
        : TopLevelWindow(title, {40, 40, 760, 460}, content, 20)
    {
    }
};

/** A real press and release at the centre of component; waits until the pointer is there and up. */
void key(const juce::String& name)
{
    run("xdotool key " + name);
}

/** What the screen shows of window, saved as a PNG artefact. */
void screenshot(juce::Component& window, const juce::String& name)
{
    saveScreenshot(window, "setup-screenshots", name);
}

class SetupWindow : public testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;
    OvrinLookAndFeel lookAndFeel;
    juce::InterProcessLock pointer{xwindowtest::pointerLockName()};
    std::shared_ptr<velumo_io::testing::CallLog> log = std::make_shared<velumo_io::testing::CallLog>();
    std::vector<std::unique_ptr<velumo_io::testing::FakeDevice>> devices;

    void SetUp() override
    {
        if (!haveTools())
            GTEST_SKIP() << "needs a display, xdotool and ImageMagick's import";
        ASSERT_TRUE(pointer.enter(120000));
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
        ovrin::OvrinFileManager::getInstance()->setDocument(new ovrin::OvrinDocument());

        velumo_io::testing::FakeDeviceScript stereo, surround;
        surround.outputChannelNames = {"Left",     "Right",         "Center",
                                       "LFE #SUB", "Left Surround", "Right Surround"};
        devices.push_back(std::make_unique<velumo_io::testing::FakeDevice>(stereo, log));
        devices.push_back(std::make_unique<velumo_io::testing::FakeDevice>(surround, log));
        std::vector<AudioManager::SDeviceEntry> entries(2);
        const char* names[] = {"Stereo Amplifier", "Surround Processor"};
        for (size_t i = 0; i < entries.size(); ++i)
        {
            entries[i].type = "Fake";
            entries[i].name = names[i];
            entries[i].device = devices[i].get();
            entries[i].device2 = devices[i].get();
        }
        AudioManager::getInstance()->setDevices(entries);
    }

    void TearDown() override
    {
        if (!haveTools())
            return;
        SoundSetupComponent::setScanStarter({});
        AudioManager::getInstance()->setCurrentDevice(-1);
        AudioManager::getInstance()->setDevices({});
        CaptureManager::getInstance()->setCaptureDevices({});
        CaptureManager::getInstance()->currentInput.store(-1);
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        pointer.exit();
    }

    /** Makes current, as a load leaves it, a project played on the stereo amplifier and recorded on
        channel 2 of the studio microphone. */
    void useStudioMicrophoneProject()
    {
        const auto project =
            microphonetest::projectRecordedOnChannel2("Fake:Stereo Amplifier", "ALSA:Studio Mic");
        project->setFile(home.getFolder().getChildFile("studio.oprj"));
        project->setModified(false);
        ovrin::OvrinFileManager::getInstance()->setDocument(project);
    }
};

/** Whether a combo box's menu is showing (it is the modal component while it shows). A key sent
    before it shows would reach the list instead and the menu would open after it. */
bool menuIsOpen()
{
    return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0;
}

/** Moves the list's selection one item down with the keys, as a user does: a click gives the list the
    keyboard focus and opens its menu, Escape closes the menu, Down moves on. */
void chooseNextItemWithTheKeys(juce::ComboBox& list)
{
    click(list);
    ASSERT_TRUE(waitFor(menuIsOpen)) << "the list's menu did not open";
    key("Escape");
    EXPECT_TRUE(waitFor([&] { return !menuIsOpen() && list.hasKeyboardFocus(false); }));
    key("Down");
}

TEST_F(SetupWindow, RescanButtonAndKeysChooseThePlaybackDevice)
{
    int scansAsked = 0;
    SoundSetupComponent::setScanStarter(
        [&](SoundSetupComponent& panel, bool first)
        {
            ++scansAsked;
            // The scan's completion arrives later, as the rescan job's message does.
            panel.postMessage(new DevicesRescannedMessage({}, -1, first));
        });
    SoundSetupComponent panel(0);
    Host host("Sound system", panel);
    run("xdotool search --sync --onlyvisible --pid " + juce::String((int)getpid()));
    ASSERT_TRUE(
        waitFor([&] { return panel.isEnabled() && AudioManager::getInstance()->getCurrentIndex() == 0; }));

    click(panel.getRescanButton());
    EXPECT_TRUE(waitFor([&] { return scansAsked == 2 && panel.isEnabled(); }));

    // The list takes the keyboard focus from a click; Escape closes its menu and Down moves on.
    click(panel.getDeviceList());
    ASSERT_TRUE(waitFor(menuIsOpen)) << "the list's menu did not open";
    testsupport::runMessageLoopFor(200);
    screenshot(host, "sound-system-device-menu");
    key("Escape");
    EXPECT_TRUE(waitFor([&] { return !menuIsOpen() && panel.getDeviceList().hasKeyboardFocus(false); }));
    key("Down");
    EXPECT_TRUE(waitFor([&] { return AudioManager::getInstance()->getCurrentIndex() == 1; }));
    EXPECT_EQ(panel.getDeviceList().getText(), "Surround Processor");
    EXPECT_TRUE(waitFor([&] { return panel.getConfigurationList().getText() == "5.1"; }));
    EXPECT_EQ(ovrin::OvrinFileManager::getInstance()->getDocument()->playback.get(),
              "Fake:Surround Processor");
    screenshot(host, "sound-system-5.1-device");
}

TEST_F(SetupWindow, MicrophonePageClearButtonRemovesTheCalibration)
{
    CaptureManager::getInstance()->setCaptureDevices({{"ALSA:USB Measurement Mic", {48000}, 2, true}});
    const auto folder = getAppFolder(AppFolder::micCalFiles);
    folder.createDirectory();
    ASSERT_TRUE(AudioManager::getInstance()->setCurrentDevice(0));
    juce::String table = "#!ALSA:USB Measurement Mic\n";
    const double freqs[] = {20, 50, 100, 200, 500, 1000, 2000, 5000, 8000, 10000, 15000, 20000};
    for (size_t i = 0; i < std::size(freqs); ++i)
        table << juce::String(freqs[i]) << "\t" << juce::String(0.2 * (double)i) << "\n";
    const auto file = folder.getChildFile("umm.txt");
    ASSERT_TRUE(file.replaceWithText(table));

    InputsPageComponent page(1);
    Host host("Microphone", page);
    run("xdotool search --sync --onlyvisible --pid " + juce::String((int)getpid()));
    // Nothing is preselected the first time; the user picks the input, whose calibration file is found
    // by its header.
    EXPECT_EQ(page.getDeviceList().getSelectedId(), 0);
    ASSERT_NO_FATAL_FAILURE(chooseNextItemWithTheKeys(page.getDeviceList()));
    ASSERT_TRUE(waitFor([&] { return page.getFileLabelText() == "umm.txt"; }))
        << page.getDeviceList().getText() << " id " << page.getDeviceList().getSelectedId() << " input "
        << CaptureManager::getInstance()->currentInput.load() << " name "
        << CaptureManager::getInstance()->getCurrentInputName(true) << " items "
        << page.getDeviceList().getNumItems() << " index " << page.getCalibrationIndex().size();
    EXPECT_EQ(page.getDeviceList().getText(), "ALSA:USB Measurement Mic");
    screenshot(host, "microphone-calibration-loaded");
    // This build's feature table names no input to warn about: the warning is shown by hand for its
    // picture (plain black text beside the icon).
    auto& warning = const_cast<juce::Label&>(page.getWarningLabel());
    warning.setVisible(true);
    screenshot(host, "microphone-warning");
    warning.setVisible(false);

    click(page.getClearButton());
    EXPECT_TRUE(waitFor([&] { return page.getFileLabelText() == "  -  "; }));
    EXPECT_TRUE(ovrin::OvrinFileManager::getInstance()->getDocument()->miccalpoints.empty());
    screenshot(host, "microphone-calibration-cleared");
}
// A project recorded on channel 2 of the studio microphone, opened where only the mono desk
// microphone is plugged in: the page shows channel 1 and says why, the levels page's meter shows the
// desk microphone's tone (the capture records channel 1), and once the user picks the studio
// microphone with the keys its channel 2 is back, on the page and in the capture.
TEST_F(SetupWindow, MicrophonePageShowsTheChannelTheCaptureRecords)
{
    testsupport::ScriptedDialogs dialogs;
    auto* types = &microphonetest::useDeskAndStudioMicrophones();
    auto* capture = CaptureManager::getInstance();
    capture->setCaptureDevices({{"ALSA:Desk Mic", {48000}, 1, true}});
    capture->currentInput.store(0);
    ASSERT_TRUE(AudioManager::getInstance()->setCurrentDevice(0));

    // The project as the load leaves it: its own channel and file.
    useStudioMicrophoneProject();

    /** The capture's level at unity gain once the open input delivered a second of blocks. */
    const auto level = [&](const char* name)
    {
        auto* input = types->waitForPlayingDevice(name);
        if (input == nullptr)
            return -1.0f;
        capture->setInputGain(1.0f);
        input->pumpBlocks(50);
        return capture->getLevel();
    };

    InputsPageComponent page(1);
    Host host("Microphone", page);
    run("xdotool search --sync --onlyvisible --pid " + juce::String((int)getpid()));
    page.refreshDevices(false); // the page's activation
    ASSERT_TRUE(waitFor([&] { return page.getDeviceList().getText() == "ALSA:Desk Mic"; }));
    ASSERT_TRUE(waitFor([&] { return page.getChannelList().getNumItems() == 1; }));
    EXPECT_EQ(page.getChannelList().getText(), "1");
    EXPECT_FALSE(page.getChannelList().isEnabled());
    EXPECT_TRUE(page.getChannelNote().isShowing());
    EXPECT_EQ(page.getChannelNote().getText(),
              "The project was recorded on channel 2, which this input does not have: channel 1 is used.");
    screenshot(host, "microphone-kept-channel-not-on-the-input");

    {
        LevelsPageComponent levels(2);
        Host levelsHost("Output & Levels", levels);
        ASSERT_TRUE(waitUntilMapped(levelsHost));
        EXPECT_EQ(capture->getChannelMask(), 1u);
        EXPECT_NEAR(level("Desk Mic"), 0.5f, 0.05f) << "the capture records a silent channel";
        testsupport::runMessageLoopFor(300);
        screenshot(levelsHost, "levels-desk-microphone-tone");
    }
    EXPECT_EQ(ovrin::OvrinFileManager::getInstance()->getDocument()->recChannel.get(), 2u);

    // The studio microphone is plugged in; the user picks it in the list with the keys.
    capture->setCaptureDevices({{"ALSA:Desk Mic", {48000}, 1, true}, {"ALSA:Studio Mic", {48000}, 2, true}});
    page.refreshDevices(false);
    testsupport::runMessageLoopFor(100);
    ASSERT_NO_FATAL_FAILURE(chooseNextItemWithTheKeys(page.getDeviceList()));
    ASSERT_TRUE(waitFor([&] { return page.getDeviceList().getText() == "ALSA:Studio Mic"; }));
    EXPECT_TRUE(waitFor([&] { return page.getChannelList().getText() == "2"; }));
    EXPECT_TRUE(page.getChannelList().isEnabled());
    EXPECT_FALSE(page.getChannelNote().isVisible());
    screenshot(host, "microphone-project-channel-back");

    LevelsPageComponent levels(2);
    Host levelsHost("Output & Levels", levels);
    ASSERT_TRUE(waitUntilMapped(levelsHost));
    EXPECT_EQ(capture->getChannelMask(), 2u);
    EXPECT_NEAR(level("Studio Mic"), 0.5f, 0.05f);
    EXPECT_EQ(ovrin::OvrinFileManager::getInstance()->getDocument()->recChannel.get(), 2u);
    capture->setParameters(-1, 0, 0.0);
    capture->setDeviceTypes({});
}

// A project recorded on channel 2 of a microphone that is not here; the page shows no input until
// the user picks the mono desk microphone with the keys: the project then names it with its one
// channel, which the page shows in a list that cannot be changed.
TEST_F(SetupWindow, MicrophonePageGivesTheChosenInputsChannelToTheProject)
{
    testsupport::ScriptedDialogs dialogs;
    auto* capture = CaptureManager::getInstance();
    capture->setCaptureDevices({{"ALSA:Desk Mic", {48000}, 1, true}});
    capture->currentInput.store(-1);
    ASSERT_TRUE(AudioManager::getInstance()->setCurrentDevice(0));
    useStudioMicrophoneProject();

    InputsPageComponent page(1);
    Host host("Microphone", page);
    run("xdotool search --sync --onlyvisible --pid " + juce::String((int)getpid()));
    ASSERT_EQ(page.getDeviceList().getSelectedId(), 0);
    ASSERT_NO_FATAL_FAILURE(chooseNextItemWithTheKeys(page.getDeviceList()));
    ASSERT_TRUE(waitFor([&] { return page.getChannelList().getNumItems() == 1; }));
    EXPECT_EQ(page.getDeviceList().getText(), "ALSA:Desk Mic");
    EXPECT_EQ(page.getChannelList().getText(), "1");
    EXPECT_FALSE(page.getChannelList().isEnabled());
    EXPECT_FALSE(page.getChannelNote().isVisible());
    screenshot(host, "microphone-chosen-mono-input");

    const auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
    EXPECT_EQ(document->record.get(), "Desk Mic");
    EXPECT_EQ(document->recChannel.get(), 1u) << "the old input's channel";
    EXPECT_TRUE(document->isModified());
}

TEST_F(SetupWindow, SingleDevicePanelShowsTheOneDevice)
{
    // The test's recording input cannot be opened: the rate negotiation says so in a box.
    testsupport::ScriptedDialogs dialogs;
    CaptureManager::getInstance()->setCaptureDevices({{"ALSA:USB Measurement Mic", {48000}, 2, true}});
    // One device: the 5.1 processor.
    auto entry = AudioManager::getInstance()->getDevice(1);
    AudioManager::getInstance()->setDevices({entry});
    SoundSetupComponentKivo::setScanStarter(
        [](SoundSetupComponentKivo& panel, bool first)
        { panel.postMessage(new DevicesRescannedMessage({}, -1, first)); });
    SoundSetupComponentKivo panel(0);
    Host host("Sound system", panel);
    run("xdotool search --sync --onlyvisible --pid " + juce::String((int)getpid()));
    ASSERT_TRUE(waitFor([&] { return panel.getConfigText() == "5.1"; }));
    EXPECT_EQ(panel.getDeviceText(), "Fake - Surround Processor");
    click(panel.getRescanButton());
    EXPECT_TRUE(
        waitFor([&] { return panel.getRescanButton().isEnabled() && panel.getConfigText() == "5.1"; }));
    screenshot(host, "single-device-5.1");
    SoundSetupComponentKivo::setScanStarter({});
}
} // namespace
