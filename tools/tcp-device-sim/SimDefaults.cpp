/*
 * Supplies what the simulated device says about itself by default, and checks the option texts
 * that shape it. parseRates and parseSections turn text into values or throw
 * std::invalid_argument. The default functions then build the unit, topology and stimulus messages
 * from those values without checking them again, so all three should be given the same rate list.
 */
#include "TcpDeviceSimulator.h"

#include "simroom/SpeakerLayout.h"

#include <algorithm>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>

namespace velumo::tcpsim
{

// Keeps the rates in the order given; "96000,48000" yields 96000 first.
std::vector<std::uint32_t> SimDeviceConfig::parseRates(const std::string& list)
{
    std::vector<std::uint32_t> rates;
    std::istringstream text(list);
    std::string item;
    while (std::getline(text, item, ','))
    {
        // Digits only, because std::stoul would also take signs and leading spaces; "48000, 96000"
        // is refused for its space. Six digits at most keep the value within 32 bits.
        if (item.empty() || item.size() > 6 || item.find_first_not_of("0123456789") != std::string::npos)
            throw std::invalid_argument("a rate is a number of Hz");
        const auto rate = static_cast<std::uint32_t>(std::stoul(item));
        if (rate != 44100u && rate != 48000u && rate != 88200u && rate != 96000u)
            throw std::invalid_argument("the rates are 44100, 48000, 88200 or 96000 Hz");
        if (std::find(rates.begin(), rates.end(), rate) != rates.end())
            throw std::invalid_argument("a rate is listed twice");
        rates.push_back(rate);
    }
    // Also catches an empty text, which yields no items. defaultUnit names 48000 as the default
    // rate whatever the list holds, so it has to be present.
    if (std::find(rates.begin(), rates.end(), 48000u) == rates.end())
        throw std::invalid_argument("the unit's default rate, 48000 Hz, must be among its rates");
    return rates;
}

ovrinio::Unit SimDeviceConfig::defaultUnit(simroom::SpeakerLayout layout,
                                           const std::vector<std::uint32_t>& rates)
{
    ovrinio::Unit unit;
    unit.set_manufacturer("Halvex");
    unit.set_name("Sim Processor");
    unit.set_serialnumber("SIM-0001");
    unit.set_capabilities(ovrinio::Unit::Caps_kVolume | ovrinio::Unit::Caps_kAudioDataCallback);
    unit.set_maxchannelattenuation_db(20.0f);
    auto* device = unit.add_devices();
    device->set_name("Main");
    const auto channels = simroom::channelsOf(layout);
    auto* configuration = device->add_configurations();
    configuration->set_name("Standard");
    for (auto rate : rates)
        configuration->add_samplerates(rate);
    // These indices are the positions in the layout, the same ones the output channels below carry
    // as their channel index.
    for (std::uint32_t channel = 0; channel < channels.size(); ++channel)
        configuration->add_channels(channel);
    configuration->set_defaultsamplerate(48000);
    // Slot 0 starts occupied and slot 1 free. hasFilterSlot counts these entries, so with this
    // unit a host's request for slot 2 or higher is refused.
    for (int slot = 0; slot < 2; ++slot)
    {
        auto* filterSlot = device->add_filterslots();
        filterSlot->set_isoccupied(slot == 0);
        if (slot == 0)
            filterSlot->set_name("Factory");
    }
    // The number of entries added here is also the bound handleFrame checks a channel attenuation
    // against.
    for (std::uint32_t index = 0; index < channels.size(); ++index)
    {
        auto* channel = device->add_outputchannels();
        channel->set_name(channels[index].name);
        channel->set_channelindex(index);
        if (channels[index].isSubwoofer)
        {
            channel->set_type(ovrinio::Unit_Device_ChannelInfo_Type_Type_kSubWoofer);
            channel->set_xoverfrequency_hz(80.0f);
        }
        else
        {
            channel->set_type(ovrinio::Unit_Device_ChannelInfo_Type_Type_kLarge);
        }
    }
    return unit;
}

int SimDeviceConfig::parseSections(const std::string& text)
{
    // Three digits at most keep std::stoi from overflowing. "0" and "000" pass this test and are
    // caught by the range check below.
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
        throw std::invalid_argument("a section count is a whole number");
    const int sections = std::stoi(text);
    if (sections < 1 || sections > maxIirSections)
        throw std::invalid_argument("the unit has 1 to " + std::to_string(maxIirSections) + " IIR sections");
    return sections;
}

// One entry per rate, all with the same section count. 1000 taps at 48000 Hz and 2000 at 96000 Hz
// both last about 20.8 ms; 44100 and 88200 Hz pair up the same way.
ovrinio::TopologyInfo SimDeviceConfig::defaultTopology(const std::vector<std::uint32_t>& rates, int sections)
{
    ovrinio::TopologyInfo topology;
    for (auto rate : rates)
    {
        auto* entry = topology.add_topologies();
        entry->set_name("FIIR");
        entry->set_samplerate(rate);
        // Twice the taps at the double rates: the same length of response in time.
        entry->set_information(std::string(rate > 48000u ? "NbrOfFIRTaps=2000" : "NbrOfFIRTaps=1000") +
                               ";NbrOfIIRSections=" + std::to_string(sections) + ";latency=0");
    }
    return topology;
}

// Two entries per rate, a sweep and a noise, with lengths taken from the shape at that rate.
ovrinio::StimulusInfo SimDeviceConfig::defaultStimulusInfo(const StimulusShape& shape,
                                                           const std::vector<std::uint32_t>& rates)
{
    // The classic locale keeps a point as the decimal sign and adds no digit grouping, whatever
    // the global locale is. The stream's default precision gives six significant digits, so 20000
    // is written as "20000".
    const auto number = [](double value)
    {
        std::ostringstream text;
        text.imbue(std::locale::classic());
        text << value;
        return text.str();
    };
    ovrinio::StimulusInfo info;
    info.set_stimuluslatencymilliseconds(12);
    for (auto rate : rates)
    {
        auto* sweep = info.add_stimulusinformation();
        sweep->set_stimulus(ovrinio::Stimulus_kSineLogSweep);
        sweep->set_samplerate(rate);
        // Lengths in whole samples.
        const auto length = std::to_string(shape.samples(rate));
        // Silence is the gap between two channels of a sequence: startStimulus adds the same
        // silenceSamples to a sweep's period, so the two must stay in step for the host to find
        // each sweep.
        sweep->set_information("StartFreq=" + number(shape.startHz) + ";EndFreq=" + number(shape.endHz) +
                               ";Length=" + length +
                               ";Silence=" + std::to_string(shape.silenceSamples(rate)) + ";Periods=1");
        // The noise has the sweep's length but states no silence, as startStimulus adds a gap only
        // for kind 0.
        auto* noise = info.add_stimulusinformation();
        noise->set_stimulus(ovrinio::Stimulus_kNoise);
        noise->set_samplerate(rate);
        noise->set_information("Length=" + length);
    }
    return info;
}

} // namespace velumo::tcpsim
