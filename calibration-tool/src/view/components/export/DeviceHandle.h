#pragma once

#include "audio/AudioManager.h"

#include <memory>
#include <optional>

/**
    Names one scanned device without holding it. A device entry copy keeps its plug-in loaded (and
    makes a rescan wait for it); a component that shows a device for a long time keeps this handle
    instead and resolves it for each call. After a rescan has replaced or dropped the device, the
    handle resolves to nothing, so a device that has gone is never called.
*/
class DeviceHandle
{
public:
    /** A handle to no device. */
    DeviceHandle() = default;

    /** A handle to the device of entry, keeping its texts and capabilities for display. */
    explicit DeviceHandle(const AudioManager::SDeviceEntry& entry);

    /** A copy of the registry's entry of the device, holding the plug-in while the copy lives, or
        nothing when the registry no longer lists this device object of this plug-in. The copy's
        capabilities are the handle's when it had read them. Any thread (the registry's lock). */
    std::optional<AudioManager::SDeviceEntry> resolve() const;

    /** True when the handle names no device. */
    bool isEmpty() const noexcept { return device == nullptr; }

    const juce::String& getType() const noexcept { return type; }
    const juce::String& getName() const noexcept { return name; }
    const juce::String& getDetail() const noexcept { return detail; }
    /** DeviceCapabilities bits as read when the handle was made; -1 when not read. */
    std::int32_t getCapabilities() const noexcept { return capabilities; }

    /** True when both name the same device object of the same plug-in entry. */
    bool refersToSameDevice(const DeviceHandle& other) const noexcept;

private:
    bool matches(const AudioManager::SDeviceEntry& entry) const noexcept;

    juce::String type, name, detail;
    std::int32_t capabilities = -1;
    // Compared, never called through: only a resolved entry's pointer is used.
    const velumo_io::Device* device = nullptr;
    std::weak_ptr<AudioManager::SPluginEntry> owner;
};
