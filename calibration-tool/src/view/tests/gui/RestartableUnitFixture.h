#pragma once

// A first-generation unit that the window tests end and start again on its address: the TCP device
// simulator as a program of its own, found through the real plug-in library (installed in the
// temporary home's plug-in folder, naming the unit), and a six-channel project on its outputs.
#include "audio/AudioManager.h"
#include "controller/devices/tests/host/PluginFolder.h"
#include "controller/devices/tests/host/SimulatorProgram.h"
#include "model/OvrinFileManager.h"
#include "utils/testsupport/TemporaryHome.h"
#include "view/tests/support/XWindowDriver.h"
#include "view/windows/OvrinLookAndFeel.h"

#include <gtest/gtest.h>

#include <memory>

namespace devicelosstest
{
class RestartableUnitTest : public testing::Test
{
protected:
    /** Skips without the X tools. A fixture that adds to it returns when this skipped or failed. */
    void SetUp() override
    {
        if (!xwindowtest::haveTools())
            GTEST_SKIP() << "needs a display, xdotool and ImageMagick's import";
        ASSERT_TRUE(pointer.enter(120000));
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
        unit = hosttest::firstGenerationUnit();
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

    /** A fixture that adds to it ends its own pages first. */
    void TearDown() override
    {
        if (!xwindowtest::haveTools())
            return;
        AudioManager::getInstance()->setCurrentDevice(-1);
        AudioManager::getInstance()->setSampleRate(0);
        hosttest::releaseHost();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        pointer.exit();
    }

    /** Scans, makes the unit's device current and starts it at 48 kHz on the project's outputs, as
        the first page leaves it. */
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
        unit = hosttest::firstGenerationUnit(port);
        ASSERT_EQ(unit->port, port) << "the unit did not start again on its address";
    }

    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;
    OvrinLookAndFeel lookAndFeel;
    juce::InterProcessLock pointer{xwindowtest::pointerLockName()};
    hosttest::RescanReceiver receiver;
    std::unique_ptr<hosttest::SimulatorProgram> unit;
};
} // namespace devicelosstest
