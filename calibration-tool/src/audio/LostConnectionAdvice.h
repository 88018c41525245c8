#pragma once

#include <juce_core/juce_core.h>

/**
    The way out of a device whose connection is gone. A first-generation device keeps the connection
    it was made with: once its unit has gone (ended, restarted, unplugged) every operation fails with
    "Connection lost" until a rescan makes a new device object. The boxes that show such a failure
    add the way out, naming the device.
*/
namespace lostconnection
{
/** Whether a device's failure text tells that its connection is gone. */
bool tellsOfLostConnection(const juce::String& failure);

/** The way out for the playback device shown in the lists as listName (deviceListName), naming the
    sound-system page's rescan button. */
juce::String wayOutText(const juce::String& listName);

/** The way out for the recording input inputName (as the microphone page lists it) that records
    nothing: its source ended, or was started again and the input was not opened since. */
juce::String recordingWayOutText(const juce::String& inputName);

/** failure followed by the way out on a line of its own when it tells of a lost connection;
    otherwise failure as it is. */
juce::String withWayOut(const juce::String& failure, const juce::String& listName);
} // namespace lostconnection
