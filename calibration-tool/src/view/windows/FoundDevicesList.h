#pragma once

#include "audio/AudioManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/**
    The devices a scan found, one line each, as the sound-system setup lists them: the name, a blank
    and the detail in single quotes when there is one, and the translated "SS_NotConnected" for an
    entry that is not connected. Hidden until a scan starts. Message thread only.
*/
class FoundDevicesList : public juce::Component
{
public:
    FoundDevicesList();

    /** Shows that a scan is running; the previous lines go. */
    void showScanning();

    /** Shows the result of a scan and writes each line to the application log. */
    void showDevices(const std::vector<AudioManager::SDeviceEntry>& devices);

    /** Whether the current page leaves room for the list (true at first); while not, it stays hidden. */
    void setAllowedOnPage(bool allowed);

    /** The shown lines, without the heading. */
    const juce::StringArray& getLines() const { return lines; }

    /** One device as listed. */
    static juce::String describe(const AudioManager::SDeviceEntry& device);

    /** Height for the heading and the current lines. */
    int getPreferredHeight() const;

    void paint(juce::Graphics& g) override;

private:
    /** Heading and lines as component properties, for the component-tree dump (they are only drawn). */
    void publishText();

    juce::String heading;
    juce::StringArray lines;
    bool allowedOnPage = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FoundDevicesList)
};
