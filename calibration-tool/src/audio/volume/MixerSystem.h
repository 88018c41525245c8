#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ovrin::audio
{

/** The direction of a device that a volume control works on. */
enum class MixerScope
{
    input,
    output
};

/** A running watch of a device's volume and mute; notifications stop when it is destroyed. */
class MixerWatch
{
public:
    virtual ~MixerWatch() = default;
};

/**
    The hardware mixer behind volume controls: devices with a volume element per direction, element
    0 being the master and 1 to N the channels. ALSA's simple mixer serves the application; tests
    use a fake. Device ids are never 0.
*/
class MixerSystem
{
public:
    struct Device
    {
        juce::String name;
        std::uint32_t id = 0;
    };

    virtual ~MixerSystem() = default;

    /** Every device, in the system's order. */
    virtual std::vector<Device> listDevices() = 0;

    /** Channel count of the device in the direction; 0 without channels; none when the device does
        not answer. */
    virtual std::optional<int> getNumChannels(std::uint32_t device, MixerScope scope) = 0;

    virtual std::optional<float> readVolume(std::uint32_t device, MixerScope scope, int element) = 0;
    virtual bool canWriteVolume(std::uint32_t device, MixerScope scope, int element) = 0;
    virtual bool writeVolume(std::uint32_t device, MixerScope scope, int element, float volume) = 0;

    virtual std::optional<bool> readMute(std::uint32_t device, MixerScope scope) = 0;
    virtual bool writeMute(std::uint32_t device, MixerScope scope, bool muted) = 0;

    /** Calls onChange on a thread of the back end whenever the volume or mute of the direction
        changes, until the watch is destroyed; null when the device has neither. */
    virtual std::unique_ptr<MixerWatch> watch(std::uint32_t device, MixerScope scope,
                                              std::function<void()> onChange) = 0;
};

/** The system's mixer: ALSA's simple mixer over the sound cards. Lives until process exit. */
MixerSystem& systemMixer();

} // namespace ovrin::audio
