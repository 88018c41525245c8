/*
 * Binds a volume control to one device and direction of a mixer back end. createVolumeControl
 * looks the device up by name, tries it with a probe and sets up the real control only if a volume
 * can be read; otherwise the control it returns stays invalid. Reads and writes prefer the master,
 * element 0, and fall back to the channels. Notifications run the other way: the back end's watch
 * calls into the control, which reads volume and mute afresh and hands them to the listener.
 */
#include "audio/volume/VolumeControl.h"

#include "audio/volume/MixerSystem.h"

#include <algorithm>

namespace ovrin::audio
{
namespace
{
/** A volume control on one device and direction of a mixer back end. */
class VolumeControlImpl final : public VolumeControl
{
public:
    explicit VolumeControlImpl(MixerSystem& m) : mixer(m) {}

    ~VolumeControlImpl() override
    {
        watch.reset(); // no notification runs after this
    }

    /** Makes the control work on the device; false when the device does not answer. */
    bool setUp(std::uint32_t id, bool input)
    {
        const auto scope = input ? MixerScope::input : MixerScope::output;
        const auto channels = mixer.getNumChannels(id, scope);
        if (!channels)
            return false;
        // Assigned only after the device has answered; a non-zero id is what isValid tests.
        deviceId = id;
        isInput = input;
        numChannels = *channels;
        return true;
    }

    bool isValid() const override { return deviceId != 0; }

    void setVolume(bool mute, float volume) override
    {
        if (!isValid())
            return;
        const auto scope = getScope();
        // A master that can be read but not written also leads to the channels.
        if (mixer.canWriteVolume(deviceId, scope, 0))
            mixer.writeVolume(deviceId, scope, 0, volume);
        else
            for (int channel = 1; channel <= numChannels; ++channel)
                mixer.writeVolume(deviceId, scope, channel, volume);
        mixer.writeMute(deviceId, scope, mute);
        // Remembered even if the device refused the writes, so getVolume has a value to give when
        // reading fails.
        cachedVolume = volume;
    }

    float getVolume() override
    {
        if (const auto volume = readVolume())
            cachedVolume = *volume;
        return cachedVolume;
    }

    bool isMuted() override
    {
        cachedMute = isValid() && mixer.readMute(deviceId, getScope()).value_or(false);
        return cachedMute;
    }

    void setListener(Listener newListener) override
    {
        // The old watch goes first, since its callback uses the listener that is replaced next.
        watch.reset();
        listener = std::move(newListener);
        if (!isValid() || !listener)
            return;
        // The callback captures this, so the watch must end before the control does.
        watch = mixer.watch(deviceId, getScope(),
                            [this]
                            {
                                const float volume = getVolume();
                                listener(volume, isMuted());
                            });
    }

    /** The volume as the device reports it now: master, else the loudest channel. */
    std::optional<float> readVolume()
    {
        if (deviceId == 0)
            return std::nullopt;
        const auto scope = getScope();
        if (const auto master = mixer.readVolume(deviceId, scope, 0))
            return master;
        std::optional<float> loudest;
        for (int channel = 1; channel <= numChannels; ++channel)
            if (const auto value = mixer.readVolume(deviceId, scope, channel))
                loudest = std::max(loudest.value_or(*value), *value);
        return loudest;
    }

private:
    MixerScope getScope() const { return isInput ? MixerScope::input : MixerScope::output; }

    MixerSystem& mixer;
    std::uint32_t deviceId = 0;
    bool isInput = false;
    int numChannels = 0;
    float cachedVolume = 0.0f;
    bool cachedMute = false;
    Listener listener;
    std::unique_ptr<MixerWatch> watch;
};
} // namespace

std::unique_ptr<VolumeControl> createVolumeControl(MixerSystem& mixer, const juce::String& deviceName,
                                                   bool isInput)
{
    auto control = std::make_unique<VolumeControlImpl>(mixer);
    const auto scope = isInput ? MixerScope::input : MixerScope::output;
    for (const auto& device : mixer.listDevices())
    {
        // Devices without channels in the direction are not candidates; the first of equal names is.
        const auto channels = mixer.getNumChannels(device.id, scope);
        if (!channels || *channels == 0)
            continue;
        if (device.name != deviceName)
            continue;
        if (device.id == 0)
            break;
        // A device can have channels and still no readable volume. Testing on a separate object
        // leaves the returned control untouched in that case.
        VolumeControlImpl probe(mixer);
        if (probe.setUp(device.id, isInput) && probe.readVolume())
            control->setUp(device.id, isInput);
        // The search ends at the first match even if it proved unusable; a later device of the
        // same name is not tried.
        break;
    }
    return control;
}

std::unique_ptr<VolumeControl> createVolumeControl(const juce::String& deviceName, bool isInput)
{
    return createVolumeControl(systemMixer(), deviceName, isInput);
}

} // namespace ovrin::audio
