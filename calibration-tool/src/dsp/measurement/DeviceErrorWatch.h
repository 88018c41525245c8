#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/**
    Tells the failures a device reports during an operation from those it reported before it.

    A device hands its last-error text over when it is read and then answers with no text until it
    fails again (the network devices of the plug-in library do). A device that keeps its text
    answers the same old text at every reading; reading twice tells the two kinds apart. Made right
    before the operation: reading there takes whatever an earlier call left behind.

    Runs on the thread that drives the operation; the reader reads the current device's last error.
*/
class DeviceErrorWatch
{
public:
    using Reader = std::function<juce::String()>;

    /** Reads the device's last error now, taking what an earlier call left behind. */
    explicit DeviceErrorWatch(Reader readLastError);

    /** What the device reported since the watch was made or since the previous call: empty when it
        reported nothing new. */
    juce::String raisedSince();

    /** The text left behind before the watch was made, as it was read then (for the log). */
    const juce::String& before() const noexcept { return earlier; }

    /** What a reading answers while nothing new happens: the text a device that keeps it holds,
        empty for a device that hands it over. */
    const juce::String& held() const noexcept { return staying; }

private:
    /** Reads the text once more to learn what a reading gives while nothing new happens. */
    void learnWhatStays(const juce::String& justRead);

    Reader read;
    juce::String earlier;
    juce::String staying; // what a reading answers while nothing new happens
};
