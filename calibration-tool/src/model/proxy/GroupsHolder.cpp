/*
 * Keeps a map of channel lists consistent while several threads read and change it. The map and
 * the next group id are touched only under one recursive mutex, and readers get a copy. A rebuild
 * has a fixed order: clear, one group per channel, merging of the defaults, then re-keying by
 * smallest channel.
 */
#include "model/proxy/GroupsHolder.h"

#include <algorithm>

namespace ovrin
{
ChannelGroups keyedByLeader(const ChannelGroups& groups)
{
    ChannelGroups keyed;
    for (const auto& [id, members] : groups)
    {
        // front() on an empty list is undefined, so empty groups wait for the second loop.
        if (members.empty())
            continue;
        auto sorted = members;
        std::sort(sorted.begin(), sorted.end());
        // std::move is only a cast, so front() still reads the intact list before the assignment
        // takes it: {2, 0} is stored under 0 as {0, 2}.
        keyed[sorted.front()] = std::move(sorted);
    }
    // try_emplace leaves a group already filled under this id alone.
    for (const auto& [id, members] : groups)
        keyed.try_emplace(id);
    return keyed;
}

ChannelGroups GroupsHolder::getGroups() const
{
    const std::lock_guard<std::recursive_mutex> lock(groupsMutex);
    return groups;
}

void GroupsHolder::moveChannelToGroup(uint32_t groupId, const uint32_t& channel)
{
    const uint32_t moved = channel; // the caller's reference may point into the groups
    const std::lock_guard<std::recursive_mutex> lock(groupsMutex);
    for (auto& [id, members] : groups)
    {
        const auto found = std::find(members.begin(), members.end(), moved);
        if (found != members.end())
        {
            members.erase(found);
            break;
        }
    }
    auto& target = groups[groupId];
    target.push_back(moved);
    std::sort(target.begin(), target.end());
}

void GroupsHolder::removeChannel(const uint32_t& channel)
{
    const uint32_t removed = channel; // the caller's reference may point into the groups
    const std::lock_guard<std::recursive_mutex> lock(groupsMutex);
    for (auto& [id, members] : groups)
    {
        const auto found = std::find(members.begin(), members.end(), removed);
        if (found != members.end())
        {
            members.erase(found);
            return;
        }
    }
}

void GroupsHolder::setGroups(const ChannelGroups& replacement)
{
    const ChannelGroups copy = replacement;
    const std::lock_guard<std::recursive_mutex> lock(groupsMutex);
    groups = copy;
    nextGroupId = groups.empty() ? 0 : groups.rbegin()->first + 1;
}

void GroupsHolder::clearGroups()
{
    const std::lock_guard<std::recursive_mutex> lock(groupsMutex);
    groups.clear();
    nextGroupId = 0;
}

void GroupsHolder::rebuildGroups(uint32_t channelCount, const ChannelGroups& defaultGroups)
{
    const std::lock_guard<std::recursive_mutex> lock(groupsMutex);
    // clearGroups and moveChannelToGroup lock the mutex again on this thread, so it has to be
    // recursive; holding it throughout hides half-built groups from getGroups.
    clearGroups();
    if (channelCount == 0)
        return;
    for (uint32_t k = 0; k < channelCount; ++k)
    {
        groups[nextGroupId];
        moveChannelToGroup(nextGroupId++, k);
    }
    for (const auto& [number, members] : defaultGroups)
    {
        if (members.size() < 2 || members[0] < 1 || members[0] > channelCount)
            continue;
        const uint32_t first = members[0] - 1;
        uint32_t target = 0;
        // An earlier default may have moved the first channel: after {1, 2}, the list {2, 3} finds
        // channel 1 in group 0 and puts channel 2 there too.
        for (const auto& [id, channels] : groups)
            if (std::find(channels.begin(), channels.end(), first) != channels.end())
            {
                target = id;
                break;
            }
        for (size_t j = 1; j < members.size(); ++j)
            if (members[j] >= 1 && members[j] <= channelCount)
                moveChannelToGroup(target, members[j] - 1);
    }
    // A default group listed out of order, or one that overlaps another, can leave a group under
    // another channel's id.
    groups = keyedByLeader(groups);
}
} // namespace ovrin
