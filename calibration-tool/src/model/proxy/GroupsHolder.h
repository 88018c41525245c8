#pragma once

#include "model/records/ViewConfig.h"

#include <cstdint>
#include <mutex>

namespace ovrin
{
/**
    The groups with every non-empty group under the id of its leader, its smallest channel, each list
    ascending: the strips and the side panel find a group by its leader's channel, and a detached
    channel goes back to the group of its own number. Ids that lose their group stay as empty groups.
    A channel must be in one group at most.
*/
ChannelGroups keyedByLeader(const ChannelGroups& groups);

/**
    The channel groups of the filter-design page: group id to the 0-based channels in it, ascending.
    Groups emptied by moves stay in place. The groups are guarded by their own lock, so DSP jobs may
    read them from workers; it is never held while the project document is called (the document's
    lock comes first).
*/
class GroupsHolder
{
public:
    virtual ~GroupsHolder() = default;

    /** A copy of the groups. Any thread. */
    ChannelGroups getGroups() const;

    /** Takes channel out of the first group (by ascending id) that holds it and adds it to group
        groupId, keeping that group sorted; a group id that does not exist yet is created. Any thread. */
    void moveChannelToGroup(uint32_t groupId, const uint32_t& channel);

    /** Takes channel out of the first group (by ascending id) that holds it; the group stays, empty or
        not. Any thread. */
    void removeChannel(const uint32_t& channel);

    /** Replaces the groups by a copy of replacement (ids and lists as given). Any thread. */
    void setGroups(const ChannelGroups& replacement);

protected:
    /** Told after the groups were rebuilt or cleared. */
    virtual void groupsChanged() = 0;

    /** Empties the groups and restarts the ids at 0. */
    void clearGroups();

    /** Rebuilds the groups as one change: one group per channel (group k holds channel k), then each
        default group of two or more 1-based channels gathered into the group of its first channel,
        and every group put under the id of its smallest channel (keyedByLeader). Channels beyond the
        count are ignored. */
    void rebuildGroups(uint32_t channelCount, const ChannelGroups& defaultGroups);

private:
    mutable std::recursive_mutex groupsMutex;
    ChannelGroups groups;
    uint32_t nextGroupId = 0;
};
} // namespace ovrin
