#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <boost/signals2/connection.hpp>

/**
    One line naming the current playback device, for the pages that play or take: "Playback device:
    <name>", or "Playback device: none". A project load that cannot open its own device goes on with
    another one, and the pages say which. Follows the registry's device changes and refreshes when it
    is shown. Message thread.
*/
class CurrentDeviceLabel : public juce::Label, private juce::AsyncUpdater
{
public:
    CurrentDeviceLabel();
    ~CurrentDeviceLabel() override;

    /** Reads the current device again. */
    void refresh();

    /** The line for a device name; empty: no device. */
    static juce::String textFor(const juce::String& deviceName);

private:
    void visibilityChanged() override;
    void handleAsyncUpdate() override;

    boost::signals2::scoped_connection deviceConnection;

    JUCE_DECLARE_NON_COPYABLE(CurrentDeviceLabel)
};
