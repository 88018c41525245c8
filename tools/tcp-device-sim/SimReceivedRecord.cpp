// What the simulated unit received for a slot, read back through its own topology: the channel
// messages and, for every whole data block, each output's window of taps and sections.
#include "TcpDeviceSimulator.h"

#include "SimDeviceState.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

namespace velumo::tcpsim
{
namespace
{
/** The unit's layout of one rate's block: taps and IIR sections per channel window. */
struct BlockLayout
{
    std::size_t taps = 0;
    std::size_t sections = 0;
    std::size_t windowBytes() const { return (taps + 4 * sections) * sizeof(float); }
};

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

/** A whole number of the topology text "Key=value;Key=value" (keys ignoring case); 0 when absent. */
std::size_t topologyCount(const std::string& information, const std::string& key)
{
    std::istringstream pairs(information);
    for (std::string pair; std::getline(pairs, pair, ';');)
    {
        const auto equals = pair.find('=');
        if (equals != std::string::npos && lowerCase(pair.substr(0, equals)) == lowerCase(key))
        {
            const long value = std::strtol(pair.c_str() + equals + 1, nullptr, 10);
            return value > 0 ? static_cast<std::size_t>(value) : 0;
        }
    }
    return 0;
}

std::optional<BlockLayout> layoutAt(const ovrinio::TopologyInfo& topology, std::uint32_t sampleRate)
{
    for (const auto& entry : topology.topologies())
    {
        if (entry.samplerate() != sampleRate)
            continue;
        const auto name = lowerCase(entry.name());
        if (name == "fiir")
            return BlockLayout{topologyCount(entry.information(), "NbrOfFIRTaps"),
                               topologyCount(entry.information(), "NbrOfIIRSections")};
        if (name == "fir")
            return BlockLayout{topologyCount(entry.information(), "NbrOfFIRTaps"), 0};
        return std::nullopt; // the dual-rate blocks are not read back here
    }
    return std::nullopt;
}

float littleEndianFloat(const std::uint8_t* bytes)
{
    const std::uint32_t bits = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                               std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
} // namespace

ReceivedFilterSet TcpDeviceSimulator::receivedFilterSet(std::uint32_t slot) const
{
    const std::lock_guard guard(lock);
    return receivedFilterSetLocked(slot);
}

ReceivedFilterSet TcpDeviceSimulator::receivedFilterSetLocked(std::uint32_t slot) const
{
    ReceivedFilterSet set;
    set.slot = slot;
    if (const auto filter = state->filters.find(slot); filter != state->filters.end())
        set.name = filter->second.name();
    if (const auto channels = state->channels.find(slot); channels != state->channels.end())
        for (const auto& channel : channels->second)
            set.channels.push_back({int(channel.channelindex()), channel.name(), channel.gain_db(),
                                    channel.delay_ms(), channel.maxgain_db()});
    for (const auto& [key, block] : state->blocks)
    {
        const auto header = state->blockHeaders.find(key);
        if (key.first != slot || header == state->blockHeaders.end() ||
            block.size() != header->second.sizebytes())
            continue; // not yet whole
        const auto layout = layoutAt(config.topology, key.second);
        const auto windows = std::size_t(header->second.channelindices_size());
        if (!layout || windows == 0 || layout->windowBytes() == 0 ||
            block.size() != windows * layout->windowBytes())
            continue; // a block this unit cannot read back
        for (std::size_t w = 0; w < windows; ++w)
        {
            ReceivedFilter filter;
            filter.output = int(header->second.channelindices(int(w)));
            filter.cell = int(w);
            filter.sampleRate = key.second;
            const auto* window = block.data() + w * layout->windowBytes();
            for (std::size_t t = 0; t < layout->taps; ++t)
                filter.taps.push_back(littleEndianFloat(window + 4 * t));
            const auto* sections = window + 4 * layout->taps;
            for (std::size_t s = 0; s < layout->sections; ++s)
            {
                std::array<float, 4> section{};
                for (std::size_t k = 0; k < 4; ++k)
                    section[k] = littleEndianFloat(sections + 16 * s + 4 * k);
                filter.sections.push_back(section);
            }
            set.filters.push_back(std::move(filter));
        }
    }
    return set;
}

} // namespace velumo::tcpsim
