#pragma once

#include "audio/AudioManager.h"

#include <juce_core/juce_core.h>

/**
    The name under which the device lists show a playback device: its device name, followed by a
    blank and its third name part in single quotes when it has one ("Sim Processor 'Main'"). Two
    units of one model differ only in that part, so every list and every message that names a device
    to the user names it this way.
*/
juce::String deviceListName(const juce::String& name, const juce::String& detail);

/** The list name of entry's device. */
juce::String deviceListName(const AudioManager::SDeviceEntry& entry);
