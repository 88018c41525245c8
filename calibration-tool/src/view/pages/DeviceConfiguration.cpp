/*
 * Works out which channels belong together and keeps each group as a 64 bit mask, with bit c
 * standing for the channel at index c. deriveDeviceConfiguration uses the group numbers of the
 * channels or, if there are none, pairs them by name. pairLeftRightChannels applies a stricter
 * name rule to plain names, and buildChannelGroups turns masks into lists of channel numbers.
 */
#include "view/pages/DeviceConfiguration.h"

#include <algorithm>
#include <map>

ovrin::ChannelGroups buildChannelGroups(unsigned numChannels, const std::vector<std::uint64_t>& groups)
{
    ovrin::ChannelGroups table;
    for (size_t i = 0; i < groups.size(); ++i)
    {
        auto& members = table[(std::uint32_t)i];
        // Bits count from 0 and channel numbers from 1: the mask 0b101 with three channels gives 1
        // and 3. A mask without a matching bit still gets an entry, with an empty list.
        for (unsigned c = 0; c < numChannels && c < 64; ++c)
            if ((groups[i] >> c) & 1u)
                members.push_back(c + 1);
    }
    return table;
}

namespace
{
/** The name a channel pairs with: the first "left" turned into "right", else the first "l" into "r";
    empty when neither occurs. */
juce::String pairedName(const juce::String& lowerCaseName)
{
    // The whole word is tried first, since the single letter would turn "left" into "reft".
    for (const auto& [from, to] : {std::pair<const char*, const char*>{"left", "right"}, {"l", "r"}})
    {
        const int at = lowerCaseName.indexOf(from);
        if (at >= 0)
            return lowerCaseName.replaceSection(at, (int)juce::String(from).length(), to);
    }
    return {};
}
} // namespace

DeviceConfiguration deriveDeviceConfiguration(const std::vector<AudioManager::SChannelInfo>& channels)
{
    DeviceConfiguration configuration;
    const size_t count = std::min<size_t>(channels.size(), 64);
    std::map<std::int32_t, std::uint64_t> marked;
    for (size_t u = 0; u < count; ++u)
    {
        if (channels[u].isSubwoofer)
            ++configuration.subwoofers;
        if (channels[u].group != -1)
            marked[channels[u].group] |= std::uint64_t(1) << u;
    }

    // One numbered channel is enough to switch off the pairing by name; channels with -1 are then
    // in no group. The map yields the groups in ascending order of their numbers.
    if (!marked.empty())
    {
        for (const auto& group : marked)
            configuration.groups.push_back(group.second);
    }
    else
    {
        std::uint64_t placed = 0;
        for (size_t u = 0; u < count; ++u)
        {
            if ((placed >> u) & 1u)
                continue;
            std::uint64_t group = std::uint64_t(1) << u;
            placed |= group;
            const auto target = pairedName(channels[u].name.toLowerCase());
            // Only later channels are searched. "Left", "Right", "Center" give the masks 0b011 and
            // 0b100, while "Right" before "Left" gives each its own group.
            if (target.isNotEmpty())
                for (size_t v = u + 1; v < count; ++v)
                    if (channels[v].name.toLowerCase() == target)
                    {
                        group |= std::uint64_t(1) << v;
                        placed |= std::uint64_t(1) << v;
                        break;
                    }
            configuration.groups.push_back(group);
        }
    }
    // Six channels with one subwoofer give "5.1".
    configuration.text = juce::String((int)channels.size() - configuration.subwoofers) + "." +
                         juce::String(configuration.subwoofers);
    return configuration;
}

std::vector<std::uint64_t> pairLeftRightChannels(const std::vector<juce::String>& names)
{
    std::vector<std::uint64_t> groups;
    const size_t count = std::min<size_t>(names.size(), 64);
    std::vector<bool> taken(count, false);
    for (size_t j = 0; j < count; ++j)
    {
        if (taken[j])
            continue;
        taken[j] = true;
        const auto name = names[j].toLowerCase();
        // Unlike the derivation above, a channel without a partner adds no group here, and a lone
        // "l" doesn't count as left.
        if (!name.contains("left"))
            continue;
        const auto partner = name.replace("left", "right");
        for (size_t i = j + 1; i < count; ++i)
        {
            if (names[i].toLowerCase() == partner)
            {
                taken[i] = true;
                groups.push_back((std::uint64_t{1} << j) | (std::uint64_t{1} << i));
                break;
            }
        }
    }
    return groups;
}
