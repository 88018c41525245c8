// A first-generation unit that ended and started again on the same address, seen through the real
// plug-in library and the real pages in an X window: the device object keeps its dead connection, and
// every box of an action that needs it tells the user the way out (a rescan) and names the device.
// After the rescan the device plays again. Screenshots are saved under
// <build>/test-artefacts/device-loss-screenshots.

#include "controller/devices/tests/host/PluginFolder.h"
#include "controller/devices/tests/host/SimulatorProgram.h"
#include "dsp/measurement/MeasurementManager.h"
#include "model/OvrinFileManager.h"
#include "utils/testsupport/MessageLoop.h"
#include "utils/testsupport/ScriptedDialogs.h"
#include "utils/testsupport/TemporaryHome.h"
#include "view/pages/LevelsPageComponent.h"
#include "view/tests/gui/RestartableUnitFixture.h"
#include "view/tests/support/TopLevelWindow.h"
#include "view/tests/support/XWindowDriver.h"
#include "view/windows/OvrinLookAndFeel.h"

#include <gtest/gtest.h>
#include <velumo_io/Device.h>

#include <memory>
#include <unistd.h>

namespace
{
using namespace xwindowtest;

const juce::String wayOut =
    "Playback device 'Sim Processor 'Main'' lost its connection, please check your connection "
    "then press 'Rescan' button on the first page";

struct Host : TopLevelWindow
{
    Host(const juce::String& title, juce::Component& content)
        : TopLevelWindow(title, {40, 40, 860, 520}, content, 20)
    {
    }
};

class FirstGenerationUnitRestarted : public devicelosstest::RestartableUnitTest
{
protected:
    void TearDown() override
    {
        if (haveTools())
            MeasurementManager::getInstance(true);
        RestartableUnitTest::TearDown();
    }

    juce::StringArray boxesSince(std::size_t count) const
    {
        juce::StringArray texts;
        const auto boxes = dialogs.boxes();
        for (auto i = count; i < boxes.size(); ++i)
            texts.add(boxes[i].title + " / " + boxes[i].text);
        return texts;
    }

    testsupport::ScriptedDialogs dialogs;
};

TEST_F(FirstGenerationUnitRestarted, EveryBoxOfALostConnectionNamesTheDeviceAndTheRescan)
{
    ASSERT_NO_FATAL_FAILURE(scanAndStart());
    ASSERT_NO_FATAL_FAILURE(restartUnit());

    // The levels step: the page sets the device up for the project, and the start fails.
    auto before = dialogs.boxes().size();
    auto page = std::make_unique<LevelsPageComponent>(2);
    auto host = std::make_unique<Host>("Output & Levels", *page);
    run("xdotool search --sync --onlyvisible --pid " + juce::String((int)getpid()));
    testsupport::runMessageLoopFor(200);
    EXPECT_EQ(boxesSince(before).joinIntoString(" | "),
              "Device Error / Failed to initialize device:\nConnection lost\n" + wayOut);
    EXPECT_EQ(page->getCurrentDeviceLabel().getText(), juce::String("Playback device: Sim Processor"));
    saveScreenshot(*host, "device-loss-screenshots", "levels-after-the-unit-restarted");

    // Test: Space on the first row plays its test signal.
    auto* maps = page->getChannelMaps();
    ASSERT_NE(maps, nullptr);
    click(maps->getRow(0)->getLevelMeter());
    ASSERT_TRUE(waitFor([&] { return maps->hasKeyboardFocus(true); }));
    before = dialogs.boxes().size();
    run("xdotool key --delay 30 space");
    ASSERT_TRUE(waitFor([&] { return dialogs.boxes().size() > before; }));
    EXPECT_EQ(boxesSince(before).joinIntoString(" | "),
              "Play error / Play stimulus failed:\nConnection lost\n" + wayOut);
    EXPECT_FALSE(maps->isTestSignalPlaying());

    // Start: a take's stimulus that the device does not play ends the take with its error. The entry
    // copy is let go before the rescan, which waits for the devices in use.
    {
        const auto entry = AudioManager::getInstance()->getCurrentDevice();
        const unsigned channels[] = {0};
        EXPECT_NE(entry.device->playStimulus(velumo_io::Device::kSineLogSweep, channels, 1, nullptr),
                  velumo_io::Result_kOk);
        const auto error = AudioManager::getInstance()->getLastErrorMessage();
        EXPECT_EQ(error, juce::String("Connection lost"));
        before = dialogs.boxes().size();
        MeasurementManager::getInstance()->postError("Play stimulus failed\n" + error,
                                                     MeasurementErrorMessage::error);
        ASSERT_TRUE(waitFor([&] { return dialogs.boxes().size() > before; }));
        EXPECT_EQ(boxesSince(before).joinIntoString(" | "),
                  "Measurement Error / Play stimulus failed\nConnection lost\n" + wayOut);
    }

    // The way out: after the rescan the device starts and plays.
    host.reset();
    page.reset();
    ASSERT_NO_FATAL_FAILURE(scanAndStart());
    const auto fresh = AudioManager::getInstance()->getCurrentDevice();
    const unsigned channels[] = {0};
    EXPECT_EQ(fresh.device->playStimulus(velumo_io::Device::kNoise, channels, 1, nullptr),
              velumo_io::Result_kOk)
        << AudioManager::getInstance()->getLastErrorMessage();
    fresh.device->stopStimulus();
}
} // namespace
