// The levels page in a real X window, driven by real key and pointer events (xdotool): test signals
// with Space, Up and Down, channel volumes with Left and Right, the device's end of a signal from its own
// thread, rebuilding the map under a playing signal, and routing by the output menu. Screenshots are
// saved under <build>/test-artefacts/levels-screenshots.

#include "audio/AudioManager.h"
#include "audio/capture/CaptureManager.h"
#include "model/OvrinFileManager.h"
#include "utils/testsupport/MessageLoop.h"
#include "utils/testsupport/TemporaryHome.h"
#include "view/components/VolumePoller.h"
#include "view/pages/LevelsPageComponent.h"
#include "view/tests/support/TopLevelWindow.h"
#include "view/tests/support/XWindowDriver.h"
#include "view/windows/OvrinLookAndFeel.h"

#include <gtest/gtest.h>
#include <velumo_io/testing/FakeDevice.h>

#include <cmath>
#include <thread>
#include <unistd.h>

namespace
{
using namespace xwindowtest;
using velumo_io::testing::FakeDevice;
using velumo_io::testing::FakeDeviceScript;

/** A top-level window in the page area's white. */
struct Host : TopLevelWindow
{
    Host(const juce::String& title, juce::Component& content)
        : TopLevelWindow(title, {40, 40, 860, 520}, content, 20)
    {
    }
};

void key(const juce::String& names)
{
    run("xdotool key --delay 30 " + names);
}

/** What the screen shows of window, saved as a PNG artefact. */
void screenshot(juce::Component& window, const juce::String& name)
{
    saveScreenshot(window, "levels-screenshots", name);
}

bool menuIsOpen()
{
    return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0;
}

class LevelsWindow : public testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;
    OvrinLookAndFeel lookAndFeel;
    juce::InterProcessLock pointer{xwindowtest::pointerLockName()};
    std::shared_ptr<velumo_io::testing::CallLog> log = std::make_shared<velumo_io::testing::CallLog>();
    std::vector<std::unique_ptr<FakeDevice>> devices;

    void SetUp() override
    {
        if (!haveTools())
            GTEST_SKIP() << "needs a display, xdotool and ImageMagick's import";
        ASSERT_TRUE(pointer.enter(120000));
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
        auto* doc = new ovrin::OvrinDocument();
        doc->channels = 6u;
        ovrin::OvrinFileManager::getInstance()->setDocument(doc);

        FakeDeviceScript surround;
        surround.outputChannelNames = {"Left",     "Right",         "Center",
                                       "LFE #SUB", "Left Surround", "Right Surround"};
        surround.playableStimuli = {velumo_io::Device::kNoise, velumo_io::Device::kSubwooferLevelCal};
        surround.masterVolumeText = "-12.5 dB";
        FakeDeviceScript unnamed = surround;
        unnamed.hasOutputChannelNames = false;
        devices.push_back(std::make_unique<FakeDevice>(surround, log));
        devices.push_back(std::make_unique<FakeDevice>(unnamed, log));
        std::vector<AudioManager::SDeviceEntry> entries(2);
        const char* names[] = {"Surround Processor", "Multichannel Interface"};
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
        AudioManager::getInstance()->setCurrentDevice(-1);
        AudioManager::getInstance()->setDevices({});
        AudioManager::getInstance()->setSampleRate(0);
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        pointer.exit();
    }

    static void choose(int index)
    {
        AudioManager::getInstance()->setCurrentDevice(index);
        AudioManager::getInstance()->setSampleRate(48000);
    }

    static ovrin::OvrinDocument::Ptr document()
    {
        return ovrin::OvrinFileManager::getInstance()->getDocument();
    }

    /** The channel list of the last test signal, when it has the expected size and one channel. */
    static int signalChannel(FakeDevice& device)
    {
        const auto channels = device.lastStimulusChannels();
        if (channels.size() != channelmap::testSignalEntries)
            return -1;
        for (const auto c : channels)
            if (c != channels.front())
                return -2;
        return (int)channels.front();
    }

    /** The kind argument of the last stimulus call ("kind 1"). */
    std::string lastKind() const
    {
        const auto calls = log->recordsOf("playStimulus");
        return calls.empty() ? std::string() : calls.back().arguments.at(0);
    }
};

TEST_F(LevelsWindow, KeysPlayAndMoveTheTestSignalAndStepTheChannelVolume)
{
    choose(0);
    auto& device = *devices[0];
    LevelsPageComponent page(2);
    Host host("Output & Levels", page);
    run("xdotool search --sync --onlyvisible --pid " + juce::String((int)getpid()));
    auto* maps = page.getChannelMaps();
    ASSERT_NE(maps, nullptr);
    ASSERT_EQ(maps->getNumRows(), 6);
    // A click on a row's level meter gives the row the keyboard focus; the keys go to the list.
    click(maps->getRow(0)->getLevelMeter());
    ASSERT_TRUE(waitFor([&] { return maps->hasKeyboardFocus(true); }));
    screenshot(host, "levels-5.1-device");

    // Space: noise on channel 0, as 3600 entries.
    key("space");
    ASSERT_TRUE(waitFor([&] { return maps->isTestSignalPlaying(); }));
    EXPECT_EQ(lastKind(), "kind 1");
    EXPECT_EQ(signalChannel(device), 0);
    EXPECT_TRUE(maps->getRow(0)->isPlaying());
    EXPECT_FALSE(maps->getRow(1)->isEnabled());
    screenshot(host, "channel-map-signal-playing");

    // Down moves the signal; on the subwoofer row it is the subwoofer level signal.
    key("Down Down Down");
    ASSERT_TRUE(waitFor([&] { return maps->getSelectedRow() == 3 && signalChannel(device) == 3; }))
        << maps->getSelectedRow() << " " << signalChannel(device) << " " << maps->isTestSignalPlaying() << " "
        << (juce::Component::getCurrentlyFocusedComponent()
                ? juce::Component::getCurrentlyFocusedComponent()->getName()
                : juce::String("none"));
    EXPECT_EQ(lastKind(), "kind 2");
    EXPECT_TRUE(maps->getRow(3)->isPlaying());
    EXPECT_FALSE(maps->getRow(0)->isPlaying());
    // Up past the first row wraps to the last.
    key("Up Up Up Up");
    ASSERT_TRUE(waitFor([&] { return maps->getSelectedRow() == 5 && signalChannel(device) == 5; }));
    EXPECT_EQ(lastKind(), "kind 1");
    EXPECT_TRUE(maps->isTestSignalPlaying());

    // The device ends the signal on its own thread: the row's button returns to play.
    std::thread audio([&] { EXPECT_TRUE(device.completeStimulus()); });
    audio.join();
    ASSERT_TRUE(waitFor([&] { return !maps->isTestSignalPlaying() && !maps->getRow(5)->isPlaying(); }));
    EXPECT_TRUE(maps->getRow(5)->isSelected());
    EXPECT_TRUE(maps->getRow(0)->isEnabled());

    // Left turns the selected channel down by 1 dB, Right up, within -40 .. 0 dB.
    auto& slider = maps->getRow(5)->getVolumeSlider();
    key("Left Left");
    ASSERT_TRUE(waitFor([&] { return slider.getValue() == -2.0; }));
    EXPECT_FLOAT_EQ(device.getChannelAttenuation(5), 2.0f);
    EXPECT_FLOAT_EQ(document()->getChannelAttenuation(5), 2.0f);
    key("Right Right Right");
    ASSERT_TRUE(waitFor([&] { return slider.getValue() == 0.0; }));
    testsupport::runMessageLoopFor(50);
    EXPECT_DOUBLE_EQ(slider.getValue(), 0.0);
    slider.setValue(-39.0, juce::sendNotificationSync);
    key("Left Left");
    ASSERT_TRUE(waitFor([&] { return slider.getValue() == -40.0; }));
    EXPECT_FLOAT_EQ(device.getChannelAttenuation(5), 40.0f);

    // Rebuilding the map while a signal plays stops it first; a late end report reaches nothing.
    key("space");
    ASSERT_TRUE(waitFor([&] { return page.getChannelMaps()->isTestSignalPlaying(); }));
    page.refreshChannelMap(true);
    EXPECT_FALSE(device.isStimulusPlaying());
    std::thread late([&] { device.completeStimulus(); });
    late.join();
    testsupport::runMessageLoopFor(50);
    ASSERT_NE(page.getChannelMaps(), nullptr);
    EXPECT_FALSE(page.getChannelMaps()->isTestSignalPlaying());
    // The new map takes the keys again.
    click(page.getChannelMaps()->getRow(1)->getLevelMeter());
    key("space");
    EXPECT_TRUE(waitFor([&] { return page.getChannelMaps()->isTestSignalPlaying(); }));
    key("space");
    EXPECT_TRUE(waitFor([&] { return !page.getChannelMaps()->isTestSignalPlaying(); }));
}

enum class MouseEdit
{
    volume,
    name
};

class KeysAfterAMouseEdit : public LevelsWindow, public testing::WithParamInterface<MouseEdit>
{
};

// The user edits row 2 with the real pointer (its volume slider, or its name where the device does not
// name its outputs) and then presses keys: they act on the edited row, not on the one selected before.
TEST_P(KeysAfterAMouseEdit, ActOnTheEditedRow)
{
    const bool byName = GetParam() == MouseEdit::name;
    // The user names the channels of a custom system on a device that does not name its outputs.
    if (byName)
        document()->customSystem = true;
    choose(byName ? 1 : 0);
    LevelsPageComponent page(2);
    Host host("Output & Levels", page);
    run("xdotool search --sync --onlyvisible --pid " + juce::String((int)getpid()));
    auto* maps = page.getChannelMaps();
    ASSERT_NE(maps, nullptr);
    ASSERT_EQ(maps->getNumRows(), 6);
    auto* first = maps->getRow(0);
    auto* edited = maps->getRow(2);
    ASSERT_TRUE(first->isSelected());
    auto& volume = edited->getVolumeSlider();
    ASSERT_TRUE(volume.isShowing() && volume.isEnabled());

    if (byName)
    {
        auto& name = edited->getNameLabel();
        bool clickable = false, clickableChildren = false;
        name.getInterceptsMouseClicks(clickable, clickableChildren);
        ASSERT_TRUE(name.isEnabled() && clickable) << "the device names no outputs: the names are the user's";
        click(name);
        ASSERT_TRUE(waitFor([&] { return name.isBeingEdited(); })) << "one click opens the name";
        key("ctrl+a");
        run("xdotool type --delay 30 Centre");
        key("Return");
        ASSERT_TRUE(waitFor([&] { return !name.isBeingEdited(); }));
        EXPECT_EQ(name.getText(), "Centre");
        EXPECT_EQ(document()->getChannelName(2), "Centre");
    }
    else
    {
        click(volume);
        ASSERT_TRUE(waitFor([&] { return volume.getValue() < -1.0; })) << "the click moves the slider";
    }
    ASSERT_TRUE(waitFor([&] { return edited->isSelected() && maps->hasKeyboardFocus(true); }))
        << "the edited row takes the keys";
    EXPECT_FALSE(first->isSelected());
    screenshot(host, byName ? "keys-after-name-edit" : "keys-after-volume-click");

    // Left turns the edited channel down by 1 dB, on the device and in the project; row 0 stays.
    const double before = volume.getValue();
    key("Left");
    ASSERT_TRUE(waitFor([&] { return std::abs(volume.getValue() - (before - 1.0)) < 1e-6; }))
        << before << " -> " << volume.getValue();
    EXPECT_NEAR(devices[byName ? 1 : 0]->getChannelAttenuation(2), 1.0 - before, 1e-4);
    EXPECT_NEAR(document()->getChannelAttenuation(2), 1.0 - before, 1e-4);
    EXPECT_DOUBLE_EQ(first->getVolumeSlider().getValue(), 0.0) << "row 0 is left alone";
    EXPECT_FLOAT_EQ(devices[byName ? 1 : 0]->getChannelAttenuation(0), 0.0f);

    // Down moves on from the edited row; Space plays the test signal there.
    key("Down");
    ASSERT_TRUE(waitFor([&] { return maps->getSelectedRow() == 3; }));
    EXPECT_TRUE(maps->getRow(3)->isSelected());
    EXPECT_FALSE(edited->isSelected());
    key("space");
    ASSERT_TRUE(waitFor([&] { return maps->isTestSignalPlaying(); }));
    EXPECT_EQ(signalChannel(*devices[byName ? 1 : 0]), 3);
    key("space");
    EXPECT_TRUE(waitFor([&] { return !maps->isTestSignalPlaying(); }));
}

INSTANTIATE_TEST_SUITE_P(Edits, KeysAfterAMouseEdit, testing::Values(MouseEdit::volume, MouseEdit::name),
                         [](const auto& info)
                         { return std::string(info.param == MouseEdit::name ? "Name" : "Volume"); });

// The user names one channel and clicks straight into the next row's name, without Return: the first
// name is stored, the second editor stays open for the typing, and after the last name the keys act on
// the list from the row last edited.
TEST_F(LevelsWindow, NamesEditedOneAfterAnotherAreAllKept)
{
    document()->customSystem = true;
    choose(1); // a device that does not name its outputs: the names are the user's
    auto& device = *devices[1];
    LevelsPageComponent page(2);
    Host host("Output & Levels", page);
    run("xdotool search --sync --onlyvisible --pid " + juce::String((int)getpid()));
    auto* maps = page.getChannelMaps();
    ASSERT_NE(maps, nullptr);
    ASSERT_EQ(maps->getNumRows(), 6);
    auto& firstName = maps->getRow(1)->getNameLabel();
    auto& secondName = maps->getRow(2)->getNameLabel();

    click(firstName);
    ASSERT_TRUE(waitFor([&] { return firstName.isBeingEdited(); })) << "one click opens the name";
    key("ctrl+a");
    run("xdotool type --delay 30 Front");
    click(secondName);
    ASSERT_TRUE(
        waitFor([&] { return !firstName.isBeingEdited() && document()->getChannelName(1) == "Front"; }))
        << "the click into the next name ends the first edit";
    ASSERT_TRUE(waitFor([&] { return secondName.isBeingEdited(); }));
    key("ctrl+a");
    run("xdotool type --delay 30 Centre");
    screenshot(host, "second-name-being-typed");
    key("Return");
    ASSERT_TRUE(waitFor([&] { return document()->getChannelName(2) == "Centre"; }))
        << "the second name was lost: \"" << secondName.getText() << "\", editing "
        << (secondName.isBeingEdited() ? "yes" : "no");
    EXPECT_EQ(secondName.getText(), "Centre");
    EXPECT_EQ(firstName.getText(), "Front");
    EXPECT_EQ(document()->getChannelName(1), "Front");
    ASSERT_TRUE(waitFor([&] { return maps->getSelectedRow() == 2 && maps->hasKeyboardFocus(true); }))
        << "the keys go back to the list, on the row last named";
    screenshot(host, "keys-after-two-names");

    // Down and Up move from the row last named; Space plays where the selection is.
    key("Down");
    ASSERT_TRUE(waitFor([&] { return maps->getSelectedRow() == 3; }));
    key("Up Up");
    ASSERT_TRUE(waitFor([&] { return maps->getSelectedRow() == 1; }));
    EXPECT_TRUE(maps->getRow(1)->isSelected());
    EXPECT_FALSE(maps->getRow(2)->isSelected());
    key("space");
    ASSERT_TRUE(waitFor([&] { return maps->isTestSignalPlaying(); }));
    EXPECT_EQ(signalChannel(device), 1);
    key("space");
    EXPECT_TRUE(waitFor([&] { return !maps->isTestSignalPlaying(); }));
    EXPECT_EQ(document()->getChannelName(1), "Front");
    EXPECT_EQ(document()->getChannelName(2), "Centre");
}

struct UnchangedNameEdit
{
    const char* name;
    const char* typed; // typed into the opened editor before the end key
    const char* endKey;
};

class NameEditEndedWithoutChange : public LevelsWindow, public testing::WithParamInterface<UnchangedNameEdit>
{
};

// The user opens a channel's name and leaves it as it was (Escape over new text, or Return on the old
// text): the project keeps the name and the keys act on the list again, from the row opened.
TEST_P(NameEditEndedWithoutChange, GivesTheKeysBackToTheList)
{
    document()->customSystem = true;
    choose(1); // a device that does not name its outputs: the names are the user's
    auto& device = *devices[1];
    LevelsPageComponent page(2);
    Host host("Output & Levels", page);
    run("xdotool search --sync --onlyvisible --pid " + juce::String((int)getpid()));
    auto* maps = page.getChannelMaps();
    ASSERT_NE(maps, nullptr);
    ASSERT_EQ(maps->getNumRows(), 6);
    auto& name = maps->getRow(2)->getNameLabel();
    const auto before = name.getText();
    const auto stored = document()->getChannelName(2);
    document()->setModified(false);

    click(name);
    ASSERT_TRUE(waitFor([&] { return name.isBeingEdited(); })) << "one click opens the name";
    if (juce::String(GetParam().typed).isNotEmpty())
    {
        key("ctrl+a");
        run("xdotool type --delay 30 " + juce::String(GetParam().typed));
    }
    key(GetParam().endKey);
    ASSERT_TRUE(waitFor([&] { return !name.isBeingEdited(); }));
    EXPECT_EQ(name.getText(), before);
    EXPECT_EQ(document()->getChannelName(2), stored);
    EXPECT_FALSE(document()->isModified()) << "nothing was changed";
    ASSERT_TRUE(waitFor([&] { return maps->hasKeyboardFocus(true); }))
        << "the keys stay with no component: focused "
        << (juce::Component::getCurrentlyFocusedComponent()
                ? juce::Component::getCurrentlyFocusedComponent()->getName()
                : juce::String("none"));
    EXPECT_EQ(maps->getSelectedRow(), 2);
    screenshot(host, juce::String("keys-after-unchanged-name-") + GetParam().name);

    // Down moves on from the row opened; Space plays and stops the test signal there; Up moves back.
    key("Down");
    ASSERT_TRUE(waitFor([&] { return maps->getSelectedRow() == 3; }));
    key("space");
    ASSERT_TRUE(waitFor([&] { return maps->isTestSignalPlaying(); }));
    EXPECT_EQ(signalChannel(device), 3);
    key("space");
    ASSERT_TRUE(waitFor([&] { return !maps->isTestSignalPlaying(); }));
    key("Up");
    ASSERT_TRUE(waitFor([&] { return maps->getSelectedRow() == 2; }));
    EXPECT_TRUE(maps->getRow(2)->isSelected());
}

INSTANTIATE_TEST_SUITE_P(Ends, NameEditEndedWithoutChange,
                         testing::Values(UnchangedNameEdit{"Escape", "Typed", "Escape"},
                                         UnchangedNameEdit{"ReturnOnTheOldText", "", "Return"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LevelsWindow, ChoosingAUsedOutputSwapsTheTwoRowsAndRewritesEveryRow)
{
    choose(1);
    LevelsPageComponent page(2);
    Host host("Output & Levels", page);
    run("xdotool search --sync --onlyvisible --pid " + juce::String((int)getpid()));
    auto* maps = page.getChannelMaps();
    ASSERT_NE(maps, nullptr);
    auto& choice = maps->getRow(0)->getOutputChoice();
    ASSERT_TRUE(choice.isEnabled());
    EXPECT_EQ(choice.getText(), "Channel #1");

    click(choice);
    ASSERT_TRUE(waitFor(menuIsOpen)) << "the output menu did not open";
    testsupport::runMessageLoopFor(200);
    screenshot(host, "channel-map-output-menu");
    // The menu opens on the current entry (output 1); two entries further down is output 3.
    key("Down Down Return");
    ASSERT_TRUE(waitFor([&] { return !menuIsOpen() && maps->getRow(0)->getOutput() != 0; }));
    const int chosen = maps->getRow(0)->getOutput();
    EXPECT_EQ(chosen, 2) << choice.getText();
    EXPECT_EQ(maps->getRow(chosen)->getOutput(), 0);
    for (int k = 0; k < 6; ++k)
    {
        const int expected = k == 0 ? chosen : k == chosen ? 0 : k;
        EXPECT_EQ(maps->getRow(k)->getOutput(), expected) << k;
        const juce::ScopedLock lock(document()->mutex);
        EXPECT_EQ((int)document()->chinfomap.at((uint32_t)k).output, expected) << k;
    }
    // The stream plays with the new routing.
    EXPECT_EQ(devices[1]->streamingChannels()[0], chosen);
    EXPECT_TRUE(maps->getRow(0)->isSelected());
    screenshot(host, "channel-map-outputs-swapped");
}
TEST_F(LevelsWindow, VolumePollerFollowsTheDeviceWhileTheSliderIsUsable)
{
    juce::Component content;
    juce::Slider slider;
    slider.setRange(0.0, 1.0);
    content.addAndMakeVisible(slider);
    slider.setBounds(10, 10, 200, 24);
    Host host("Volume", content);
    float volume = 0.25f;
    VolumePoller poller([&] { return volume; }, &slider, 20);
    EXPECT_TRUE(waitFor([&] { return slider.getValue() == 0.25; }));
    volume = -1.0f; // a device without volume control: the slider keeps its value
    poller.poll();
    EXPECT_DOUBLE_EQ(slider.getValue(), 0.25);
    volume = 0.75f;
    content.setEnabled(false);
    poller.poll();
    EXPECT_DOUBLE_EQ(slider.getValue(), 0.25);
    content.setEnabled(true);
    EXPECT_TRUE(waitFor([&] { return slider.getValue() == 0.75; }));
}
} // namespace
