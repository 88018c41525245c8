#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace ovrin::audio
{

class MixerSystem;

/**
    The hardware volume of one direction (input or output) of a sound device, found by the device's
    name: a volume from 0.0 to 1.0 and a mute switch, on the device's master element when it has one,
    otherwise on each channel. One control is used by one thread at a time.
*/
class VolumeControl
{
public:
    /** Told the device's volume and mute state after either changed. */
    using Listener = std::function<void(float volume, bool muted)>;

    virtual ~VolumeControl() = default;

    /** False when the device was not found, has no channels in the direction or does not answer;
        owners then fall back to a software gain. */
    virtual bool isValid() const = 0;

    /** Writes the volume (master element when it can be written, else every channel) and the mute
        switch. Errors of the device are ignored. */
    virtual void setVolume(bool mute, float volume) = 0;

    /** The device's volume: the master element's, else the largest channel's; the last known value
        when nothing can be read. */
    virtual float getVolume() = 0;

    /** The master mute switch; false when it cannot be read. */
    virtual bool isMuted() = 0;

    /** Watches the volume and mute of this control's own direction and calls listener after a
        change, on a notification thread of the back end; replaces an earlier listener. An empty
        function stops watching. */
    virtual void setListener(Listener listener) = 0;
};

/** A control for the device of that name (compared exactly) in the direction, on the system's mixer
    (ALSA). Never null; the caller checks isValid. Message thread or workers. */
std::unique_ptr<VolumeControl> createVolumeControl(const juce::String& deviceName, bool isInput);

/** The same on a given mixer back end (tests use a fake). The back end must outlive the control. */
std::unique_ptr<VolumeControl> createVolumeControl(MixerSystem& mixer, const juce::String& deviceName,
                                                   bool isInput);

} // namespace ovrin::audio
