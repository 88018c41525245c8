/*
 * Joins a device's name with its quoted detail; the entry overload forwards to the string one.
 */
#include "audio/DeviceListName.h"

juce::String deviceListName(const juce::String& name, const juce::String& detail)
{
    if (detail.isEmpty())
        return name;
    return name + " '" + detail + "'";
}

juce::String deviceListName(const AudioManager::SDeviceEntry& entry)
{
    return deviceListName(entry.name, entry.detail);
}
