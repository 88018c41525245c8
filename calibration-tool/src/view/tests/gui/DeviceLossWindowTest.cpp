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
using hosttest::SimulatorProgram;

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

std::unique_ptr<SimulatorProgram> firstGenerationUnit(int port)
{
    return std::make_unique<SimulatorProgram>(
        std::vector<std::string>{TCP_DEVICE_SIM_PROGRAM, "--port", std::to_string(port), "--layout", "5.1"});
}

class FirstGenerationUnitRestarted : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!haveTools())
            GTEST_SKIP() << "needs a display, xdotool and ImageMagick's import";
        ASSERT_TRUE(pointer.enter(120000));
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
        unit = firstGenerationUnit(0);
        ASSERT_GT(unit->port, 0) << "tcp-device-sim did not start";
        hosttest::useLoopbackHost();
        hosttest::installPlugin(getAppFolder(AppFolder::plugins).getChildFile("gen1"),
                                hosttest::deviceSettings(unit->port, 1, "true"));

        auto* document = new ovrin::OvrinDocument();
        document->channels = 6u;
        for (std::uint32_t c = 0; c < 6; ++c)
            document->setChannelMapping(c, c, "Channel " + juce::String(c + 1));
        ovrin::OvrinFileManager::getInstance()->setDocument(document);
    }

    void TearDown() override
    {
        if (!haveTools())
            return;
        MeasurementManager::getInstance(true);
        AudioManager::getInstance()->setCurrentDevice(-1);
        AudioManager::getInstance()->setSampleRate(0);
        hosttest::releaseHost();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        pointer.exit();
    }

    /** Scans, makes the unit's device current and starts it at 48 kHz on the project's outputs. */
    void scanAndStart()
    {
        ASSERT_NO_FATAL_FAILURE(hosttest::rescan(receiver));
        const auto found = hosttest::registeredDevices();
        ASSERT_EQ(found.size(), 1u);
        ASSERT_EQ(found[0].name, "Sim Processor");
        auto* audio = AudioManager::getInstance();
        audio->setCurrentDevice(0);
        audio->setSampleRate(48000);
        ASSERT_TRUE(audio->tryStartAudioStream()) << audio->getLastErrorMessage();
    }

    /** Ends the unit and starts it again on the same address. */
    void restartUnit()
    {
        const int port = unit->port;
        unit.reset(); // waits until the program has ended: its end of the connection is closed
        unit = firstGenerationUnit(port);
        ASSERT_EQ(unit->port, port) << "the unit did not start again on its address";
    }

    juce::StringArray boxesSince(std::size_t count) const
    {
        juce::StringArray texts;
        const auto boxes = dialogs.boxes();
        for (auto i = count; i < boxes.size(); ++i)
            texts.add(boxes[i].title + " / " + boxes[i].text);
        return texts;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;
    OvrinLookAndFeel lookAndFeel;
    juce::InterProcessLock pointer{xwindowtest::pointerLockName()};
    testsupport::ScriptedDialogs dialogs;
    hosttest::RescanReceiver receiver;
    std::unique_ptr<SimulatorProgram> unit;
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
