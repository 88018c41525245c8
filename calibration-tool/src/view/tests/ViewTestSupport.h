#pragma once

#include "audio/AudioManager.h"
#include "utils/testsupport/MessageLoop.h"
#include "utils/testsupport/TemporaryHome.h"
#include "view/pages/SoundSetupComponent.h"
#include "view/windows/OvrinLookAndFeel.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** JUCE's GUI services, a temporary home and the application's look and feel with a fixed font
    (so that pixel checks do not depend on the fonts installed). */
class ViewTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;
    OvrinLookAndFeel lookAndFeel;

    void SetUp() override
    {
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
        // The sound-system page's device scans would reload the plug-ins under the tests' devices.
        SoundSetupComponent::setScanStarter([](SoundSetupComponent&, bool) {});
    }
    void TearDown() override
    {
        SoundSetupComponent::setScanStarter({});
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    /** The component drawn into an image of its size. */
    static juce::Image render(juce::Component& component)
    {
        return component.createComponentSnapshot(component.getLocalBounds(), false, 1.0f);
    }

    /** Makes a device the registry's only playback device, as "<type>:<name>". */
    static void offerOnly(velumo_io::Device2& device, const juce::String& type = "Fake",
                          const juce::String& name = "Device")
    {
        AudioManager::SDeviceEntry entry;
        entry.type = type;
        entry.name = name;
        entry.device = &device;
        entry.device2 = &device;
        AudioManager::getInstance()->setDevices({entry});
    }
};
