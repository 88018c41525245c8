#pragma once

#include "audio/local/JuceAudioDeviceImpl.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <velumo_io/Plugin.h>

#include <memory>
#include <string>
#include <vector>

namespace ovrin::audio
{
class MixerSystem;
}

/** Local playback devices are offered only when this build switch is on. It is off: sound cards
    serve as recording inputs (the capture manager) but not as playback devices. */
#define VELUMO_LOCAL_PLAYBACK_DEVICES 0

/** The plug-in type name of the local playback devices. */
inline constexpr const char* kLocalPlaybackPluginName = "Sound cards";

/** The maker's company name, reported by the built-in plug-ins. */
inline constexpr const char* kVelumoManufacturer = "Velumo";

/**
    The built-in plug-in of the computer's own sound outputs: every output device of its JUCE device
    types (ALSA and JACK by default) becomes a JuceAudioDeviceImpl. The host creates it with the type
    name "Sound cards" and deletes it; scanForDevices runs on the rescan worker.
*/
class JuceAudioDevicePlugin final : public velumo_io::Plugin
{
public:
    using DeviceTypeList = std::vector<std::unique_ptr<juce::AudioIODeviceType>>;

    /** With the system's device types (ALSA and JACK) and its mixer. */
    explicit JuceAudioDevicePlugin(const juce::String& typeName);
    /** With the given device types, and volume controls from mixer (null: the system's). */
    JuceAudioDevicePlugin(const juce::String& typeName, DeviceTypeList deviceTypes,
                          ovrin::audio::MixerSystem* mixer = nullptr);
    ~JuceAudioDevicePlugin() override;

    const char* type() const override { return typeName.c_str(); }
    const char* manufacturer() const override { return kVelumoManufacturer; }
    const char* version() const override { return "0.9.0"; }
    const char* date() const override { return __DATE__; }
    bool scanForDevices() override;
    bool enumDevices(unsigned int index, velumo_io::Device** device) const override;

    /** The device type list with the system's types: ALSA, then JACK. */
    static DeviceTypeList systemDeviceTypes();

private:
    const std::string typeName;
    DeviceTypeList deviceTypes;
    ovrin::audio::MixerSystem* mixer;
    std::vector<std::unique_ptr<JuceAudioDeviceImpl>> devices;
};

/** The local plug-in as the rescan job creates it: a "Sound cards" plug-in when the build switch is
    on, otherwise null. */
std::unique_ptr<velumo_io::Plugin> createLocalAudioPlugin();
