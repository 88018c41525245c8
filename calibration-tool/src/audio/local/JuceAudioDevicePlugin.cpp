/*
 * Turns the output devices that the JUCE device types report into playback devices for the host. A
 * scan rebuilds the list from nothing, pairing each device with a volume control where one works,
 * and enumeration then hands out plain pointers into that list by index. So a scan has to come
 * first, and a pointer the host got earlier dies with the next scan or with the plug-in.
 */
#include "audio/local/JuceAudioDevicePlugin.h"

#include "audio/local/JackMessages.h"
#include "audio/volume/MixerSystem.h"
#include "audio/volume/VolumeControl.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

JuceAudioDevicePlugin::JuceAudioDevicePlugin(const juce::String& name)
    : JuceAudioDevicePlugin(name, systemDeviceTypes(), nullptr)
{
}

JuceAudioDevicePlugin::JuceAudioDevicePlugin(const juce::String& name, DeviceTypeList types,
                                             ovrin::audio::MixerSystem* mixerSystem)
    : typeName(name.toStdString()), deviceTypes(std::move(types)), mixer(mixerSystem)
{
}

JuceAudioDevicePlugin::~JuceAudioDevicePlugin()
{
    // Clearing the devices before the types means no device outlives the type that created it.
    devices.clear(); // each device stops its stream first
    deviceTypes.clear();
}

JuceAudioDevicePlugin::DeviceTypeList JuceAudioDevicePlugin::systemDeviceTypes()
{
    DeviceTypeList types;
    routeJackMessagesToTheLog(); // not on the terminal where no JACK server runs
    // JUCE returns null for a backend that was not built in; otherwise the caller owns the raw
    // pointer, which the list takes over.
    for (auto* type : {juce::AudioIODeviceType::createAudioIODeviceType_ALSA(),
                       juce::AudioIODeviceType::createAudioIODeviceType_JACK()})
        if (type != nullptr)
            types.emplace_back(type);
    return types;
}

bool JuceAudioDevicePlugin::scanForDevices()
{
    devices.clear();
    for (auto& type : deviceTypes)
    {
        // The try block sits inside the loop, so a type that throws keeps the devices already
        // added and the next type is still scanned.
        try
        {
            // JUCE requires this call before the device names are read.
            type->scanForDevices();
            for (const auto& outputName : type->getDeviceNames(false))
            {
                std::unique_ptr<juce::AudioIODevice> device(type->createDevice(outputName, {}));
                if (device == nullptr || device->getOutputChannelNames().isEmpty())
                    continue;
                std::unique_ptr<ovrin::audio::VolumeControl> volume;
                if (type->getTypeName() != "ASIO")
                {
                    volume = mixer != nullptr ? ovrin::audio::createVolumeControl(*mixer, outputName, false)
                                              : ovrin::audio::createVolumeControl(outputName, false);
                    // An invalid control becomes null, which the device accepts as having no
                    // volume control.
                    if (!volume->isValid())
                        volume.reset();
                }
                devices.push_back(
                    std::make_unique<JuceAudioDeviceImpl>(std::move(device), std::move(volume)));
            }
        }
        catch (const std::exception& e)
        {
            LOG4CPLUS_ERROR(log4cplus::Logger::getRoot(),
                            "Scanning the " << type->getTypeName() << " devices failed: " << e.what());
        }
    }
    // True even when a type failed or nothing was found; a failure shows only in the log.
    return true;
}

bool JuceAudioDevicePlugin::enumDevices(unsigned int index, velumo_io::Device** device) const
{
    // With two devices, indexes 0 and 1 succeed and 2 returns false, leaving the caller's pointer
    // untouched.
    if (device == nullptr || index >= devices.size())
        return false;
    *device = devices[index].get();
    return true;
}

std::unique_ptr<velumo_io::Plugin> createLocalAudioPlugin()
{
#if VELUMO_LOCAL_PLAYBACK_DEVICES
    return std::make_unique<JuceAudioDevicePlugin>(kLocalPlaybackPluginName);
#else
    return nullptr;
#endif
}
