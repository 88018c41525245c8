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

/** The unit's topology name at a rate, in lower case; empty when it has none there. */
std::string topologyAt(const ovrinio::TopologyInfo& topology, std::uint32_t sampleRate)
{
    for (const auto& entry : topology.topologies())
        if (entry.samplerate() == sampleRate)
            return lowerCase(entry.name());
    return {};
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
        return std::nullopt; // the dual-rate blocks have their own layout (readDualRateBlock)
    }
    return std::nullopt;
}

std::uint32_t bigEndianWord(const std::vector<std::uint8_t>& block, std::size_t offset)
{
    return std::uint32_t(block[offset]) << 24 | std::uint32_t(block[offset + 1]) << 16 |
           std::uint32_t(block[offset + 2]) << 8 | std::uint32_t(block[offset + 3]);
}

/** A dual-rate block (magic, rate, channel count, a descriptor per channel, then the taps as signed
    Q2.29 words, all big-endian but the magic) read into one filter per descriptor: the high-rate taps,
    the high-rate delay and the low-rate taps. descriptorWords is 8 (OVFIR) or 12 (OVFIR2: four gain
    words more after the gain). A block that does not hold together gives nothing. */
std::vector<ReceivedFilter> readDualRateBlock(const std::vector<std::uint8_t>& block,
                                              std::size_t descriptorWords, std::uint32_t sampleRate,
                                              const ovrinio::FilterData& header)
{
    static constexpr std::uint8_t magic[] = {0xBA, 0xBA, 0xCE, 0xCA};
    if (block.size() < 12 || !std::equal(std::begin(magic), std::end(magic), block.begin()))
        return {};
    const std::size_t channels = bigEndianWord(block, 8);
    const std::size_t descriptorBytes = 4 * descriptorWords;
    if (channels > (block.size() - 12) / descriptorBytes)
        return {};
    const std::size_t extra = descriptorWords - 8; // the words after the gain that OVFIR lacks
    const auto taps =
        [&](std::size_t countWord, std::size_t offsetWord, std::size_t at, std::vector<float>& out)
    {
        const std::size_t count = bigEndianWord(block, at + 4 * countWord);
        const std::size_t offset = bigEndianWord(block, at + 4 * offsetWord);
        if (offset > block.size() || count > (block.size() - offset) / 4)
            return false;
        for (std::size_t t = 0; t < count; ++t)
            out.push_back(float(std::int32_t(bigEndianWord(block, offset + 4 * t))) / float(1 << 29));
        return true;
    };
    std::vector<ReceivedFilter> filters;
    for (std::size_t c = 0; c < channels; ++c)
    {
        const std::size_t at = 12 + c * descriptorBytes;
        ReceivedFilter filter;
        filter.output =
            c < std::size_t(header.channelindices_size()) ? int(header.channelindices(int(c))) : -1;
        filter.cell = int(c);
        filter.sampleRate = sampleRate;
        filter.highRateDelay = int(std::int32_t(bigEndianWord(block, at + 4 * (2 + extra))));
        if (!taps(3 + extra, 4 + extra, at, filter.taps) || !taps(6 + extra, 7 + extra, at, filter.lowTaps))
            return {};
        filters.push_back(std::move(filter));
    }
    return filters;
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
        const auto topologyName = topologyAt(config.topology, key.second);
        if (topologyName == "ovfir" || topologyName == "ovfir2")
        {
            for (auto& filter :
                 readDualRateBlock(block, topologyName == "ovfir" ? 8 : 12, key.second, header->second))
                set.filters.push_back(std::move(filter));
            continue;
        }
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
