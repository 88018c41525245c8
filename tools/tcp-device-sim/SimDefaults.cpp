#include "TcpDeviceSimulator.h"

namespace velumo::tcpsim
{

ovrinio::Unit SimDeviceConfig::defaultUnit()
{
    ovrinio::Unit unit;
    unit.set_manufacturer("Halvex");
    unit.set_name("Sim Processor");
    unit.set_serialnumber("SIM-0001");
    unit.set_capabilities(ovrinio::Unit::Caps_kVolume | ovrinio::Unit::Caps_kAudioDataCallback);
    unit.set_maxchannelattenuation_db(20.0f);
    auto* device = unit.add_devices();
    device->set_name("Main");
    auto* configuration = device->add_configurations();
    configuration->set_name("Standard");
    for (auto rate : {44100u, 48000u})
        configuration->add_samplerates(rate);
    for (auto channel : {0u, 1u, 2u})
        configuration->add_channels(channel);
    configuration->set_defaultsamplerate(48000);
    for (int slot = 0; slot < 2; ++slot)
    {
        auto* filterSlot = device->add_filterslots();
        filterSlot->set_isoccupied(slot == 0);
        if (slot == 0)
            filterSlot->set_name("Factory");
    }
    struct Channel
    {
        const char* name;
        ovrinio::Unit_Device_ChannelInfo_Type type;
        std::uint32_t index;
    };
    for (const auto& c : {Channel{"Left", ovrinio::Unit_Device_ChannelInfo_Type_Type_kLarge, 0},
                          Channel{"Right", ovrinio::Unit_Device_ChannelInfo_Type_Type_kLarge, 1},
                          Channel{"Sub", ovrinio::Unit_Device_ChannelInfo_Type_Type_kSubWoofer, 26}})
    {
        auto* channel = device->add_outputchannels();
        channel->set_name(c.name);
        channel->set_type(c.type);
        channel->set_channelindex(c.index);
        if (c.type == ovrinio::Unit_Device_ChannelInfo_Type_Type_kSubWoofer)
            channel->set_xoverfrequency_hz(80.0f);
    }
    return unit;
}

ovrinio::TopologyInfo SimDeviceConfig::defaultTopology()
{
    ovrinio::TopologyInfo topology;
    for (auto rate : {44100u, 48000u})
    {
        auto* entry = topology.add_topologies();
        entry->set_name("FIIR");
        entry->set_samplerate(rate);
        entry->set_information("NbrOfFIRTaps=1000;NbrOfIIRSections=30;latency=0");
    }
    return topology;
}

ovrinio::StimulusInfo SimDeviceConfig::defaultStimulusInfo()
{
    ovrinio::StimulusInfo info;
    info.set_stimuluslatencymilliseconds(12);
    for (auto rate : {44100u, 48000u})
    {
        auto* sweep = info.add_stimulusinformation();
        sweep->set_stimulus(ovrinio::Stimulus_kSineLogSweep);
        sweep->set_samplerate(rate);
        sweep->set_information("StartFreq=20;EndFreq=20000;Length=0.5;Silence=0.1;Periods=1");
        auto* noise = info.add_stimulusinformation();
        noise->set_stimulus(ovrinio::Stimulus_kNoise);
        noise->set_samplerate(rate);
        noise->set_information("Length=0.5");
    }
    return info;
}

} // namespace velumo::tcpsim
