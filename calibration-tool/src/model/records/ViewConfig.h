#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace chart
{
/** One visible range of a chart. */
struct SSystemRange
{
    float minX = 0.0f;
    float minY = 0.0f;
    float maxX = 0.0f;
    float maxY = 0.0f;

    bool operator==(const SSystemRange& other) const
    {
        return minX == other.minX && minY == other.minY && maxX == other.maxX && maxY == other.maxY;
    }
};

/** The state of one chart's control panel: one state per curve group, the impulse view and zoom. */
struct ChartControlsConfig
{
    int32_t AVG_BEFORE = 3;
    int32_t AVG_AFTER = 3;
    int32_t ALL_BEFORE = 3;
    int32_t ALL_AFTER = 3;
    int32_t FILTER = 3;
    int32_t TARGET = 3;
    bool IMPULSE_VIEW = false;
    bool ZOOMED = false;
    /** The zoom steps taken, oldest first. */
    std::vector<SSystemRange> zoomHistory;

    bool operator==(const ChartControlsConfig& other) const
    {
        return AVG_BEFORE == other.AVG_BEFORE && AVG_AFTER == other.AVG_AFTER &&
               ALL_BEFORE == other.ALL_BEFORE && ALL_AFTER == other.ALL_AFTER && FILTER == other.FILTER &&
               TARGET == other.TARGET && IMPULSE_VIEW == other.IMPULSE_VIEW && ZOOMED == other.ZOOMED &&
               zoomHistory == other.zoomHistory;
    }
};
} // namespace chart

namespace ovrin
{
/** Channel groups: group identifier to the channel numbers of the group. */
using ChannelGroups = std::map<uint32_t, std::vector<uint32_t>>;

/** The channel strips' view state on the filter-design page. */
struct ChannelsContainerConfig
{
    chart::ChartControlsConfig filterConfig;
    chart::ChartControlsConfig impulseConfig;
    uint32_t activeGroupId = 0;
    ChannelGroups groups;

    bool operator==(const ChannelsContainerConfig& other) const
    {
        return filterConfig == other.filterConfig && impulseConfig == other.impulseConfig &&
               activeGroupId == other.activeGroupId && groups == other.groups;
    }
};
} // namespace ovrin
