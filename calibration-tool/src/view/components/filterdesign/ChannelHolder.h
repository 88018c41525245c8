#pragma once

#include <algorithm>
#include <memory>
#include <vector>

class Channel;

/**
    The part of a channel strip that keeps the strips linked to it (the other members of the group it
    leads) and tells the strip when that list changes. The list shares the strips with the container's
    group table. Message thread only.
*/
class ChannelHolder
{
public:
    /** Appends strip, then calls channelAdded (strip) and channelsChanged. */
    void addChannel(const std::shared_ptr<Channel>& strip)
    {
        linkedChannels.push_back(strip);
        channelAdded(strip);
        channelsChanged();
    }

    /** Takes the first entry holding strip out of the list, keeping the order of the others, then calls
        channelRemoved (strip) and channelsChanged; nothing when strip is not linked. */
    void removeChannel(const std::shared_ptr<Channel>& strip)
    {
        const auto found = std::find(linkedChannels.begin(), linkedChannels.end(), strip);
        if (found == linkedChannels.end())
            return;
        const auto removed = *found; // the caller's reference may point into the list
        linkedChannels.erase(found);
        channelRemoved(removed);
        channelsChanged();
    }

    const std::vector<std::shared_ptr<Channel>>& getLinkedChannels() const { return linkedChannels; }

protected:
    ~ChannelHolder() = default;

    /** The list changed. */
    virtual void channelsChanged() {}
    /** strip was appended to the list. */
    virtual void channelAdded(const std::shared_ptr<Channel>&) {}
    /** strip was taken out of the list. */
    virtual void channelRemoved(const std::shared_ptr<Channel>&) {}

    std::vector<std::shared_ptr<Channel>> linkedChannels;
};
