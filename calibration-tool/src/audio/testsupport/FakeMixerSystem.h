#pragma once

#include "audio/volume/MixerSystem.h"

#include <map>
#include <mutex>
#include <vector>

namespace velumo::test
{

/**
    A mixer back end in memory for volume-control tests: devices with an input and an output side,
    each with a channel count, an optional master volume (settable or not), per-channel volumes and
    a mute switch. Changes made "by the hardware" (changeVolume, changeMute) notify the watches of
    that device and direction synchronously on the calling thread.
*/
class FakeMixerSystem : public ovrin::audio::MixerSystem
{
public:
    struct Side
    {
        int channels = 0;
        /** False: the device does not answer for this direction. */
        bool answers = true;
        std::optional<float> master; // none: no master element
        bool masterSettable = true;
        std::vector<std::optional<float>> channelVolumes; // none: unreadable channel
        std::optional<bool> mute = false;                 // none: no mute switch
    };

    /** A side with n channels and a settable master at volume. */
    static Side withMaster(int n, float volume);
    /** A side with n channels, no master, each channel at volume. */
    static Side perChannel(int n, float volume);

    /** Adds a device at the end of the system's order; returns its id. */
    std::uint32_t addDevice(const juce::String& name, Side input, Side output);

    /** The current state of a side (a copy). */
    Side getSide(std::uint32_t device, ovrin::audio::MixerScope scope) const;

    /** The hardware changes by itself (another program, a knob) and tells the watches. */
    void changeVolume(std::uint32_t device, ovrin::audio::MixerScope scope, float volume);
    void changeMute(std::uint32_t device, ovrin::audio::MixerScope scope, bool muted);

    /** Watches now running on the device's side. */
    int getNumWatches(std::uint32_t device, ovrin::audio::MixerScope scope) const;

    std::vector<Device> listDevices() override;
    std::optional<int> getNumChannels(std::uint32_t device, ovrin::audio::MixerScope scope) override;
    std::optional<float> readVolume(std::uint32_t device, ovrin::audio::MixerScope scope,
                                    int element) override;
    bool canWriteVolume(std::uint32_t device, ovrin::audio::MixerScope scope, int element) override;
    bool writeVolume(std::uint32_t device, ovrin::audio::MixerScope scope, int element,
                     float volume) override;
    std::optional<bool> readMute(std::uint32_t device, ovrin::audio::MixerScope scope) override;
    bool writeMute(std::uint32_t device, ovrin::audio::MixerScope scope, bool muted) override;
    std::unique_ptr<ovrin::audio::MixerWatch> watch(std::uint32_t device, ovrin::audio::MixerScope scope,
                                                    std::function<void()> onChange) override;

private:
    struct FakeDevice
    {
        juce::String name;
        Side input, output;
    };
    struct WatchEntry
    {
        std::uint32_t device;
        ovrin::audio::MixerScope scope;
        std::function<void()> onChange;
    };
    class Watch;

    Side* findSide(std::uint32_t device, ovrin::audio::MixerScope scope);
    void notify(std::uint32_t device, ovrin::audio::MixerScope scope);

    mutable std::recursive_mutex mutex;
    std::vector<FakeDevice> devices;
    std::map<int, WatchEntry> watches;
    int nextWatch = 0;
};

} // namespace velumo::test
