/*
 * Keeps the label's text in step with the registry's current device. Construction, becoming
 * visible and the device signal (through an async update) all end in refresh(), which reads the
 * device afresh, so several queued changes can share one update.
 */
#include "view/components/CurrentDeviceLabel.h"

#include "audio/AudioManager.h"

CurrentDeviceLabel::CurrentDeviceLabel()
{
    setName("CurrentDevice");
    setFont(juce::Font(15.0f));
    setColour(juce::Label::textColourId, juce::Colours::black);
    setJustificationType(juce::Justification::centredLeft);
    // The registry may tell of a change from the rescan worker: the text follows on the message thread.
    deviceConnection = AudioManager::getInstance()->deviceChanged.connect([this] { triggerAsyncUpdate(); });
    refresh();
}

CurrentDeviceLabel::~CurrentDeviceLabel()
{
    // Disconnected before the cancel, so a later signal cannot queue another update.
    deviceConnection.disconnect();
    cancelPendingUpdate();
}

juce::String CurrentDeviceLabel::textFor(const juce::String& deviceName)
{
    return "Playback device: " + (deviceName.isEmpty() ? juce::String("none") : deviceName);
}

void CurrentDeviceLabel::refresh()
{
    const auto entry = AudioManager::getInstance()->getCurrentDevice();
    // A null device gives "none", whatever name the entry carries.
    setText(textFor(entry.device != nullptr ? entry.name : juce::String()), juce::dontSendNotification);
}

void CurrentDeviceLabel::visibilityChanged()
{
    juce::Label::visibilityChanged();
    if (isVisible())
        refresh();
}

void CurrentDeviceLabel::handleAsyncUpdate()
{
    refresh();
}
