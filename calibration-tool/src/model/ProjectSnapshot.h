#pragma once

#include "dsp/toolbox/ToolboxTypes.h"
#include "model/records/ChannelData.h"
#include "model/records/ChannelFilters.h"
#include "model/records/Measurement.h"
#include "model/records/ViewConfig.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ovrin
{
/** Name, device output, attenuation and flags of one loudspeaker channel. */
struct TargetInfo
{
    std::string name;
    uint32_t output = 0;
    float attenuation = 0.0f;
    bool isSubwoofer = false;
    bool isNoEq = false;
};

/** Filter topology parameters the device accepts: topology name, then sample rate, then the pairs. */
using TopologyMap = std::map<std::string, std::map<uint32_t, juce::StringPairArray>>;

/**
    Everything the project file stores of a document, as one value: the document copies its fields
    into a snapshot under its lock before a save, and a load fills a snapshot that is then installed.
    The maps share their records with the document (reference counts, no deep copies); writing
    reads each record's contents under recordLock.
*/
struct ProjectSnapshot
{
    juce::String title;
    uint32_t srPlay = 0;
    uint32_t srCapture = 0;
    uint32_t channels = 0;
    uint32_t recChannel = 1;
    bool customSystem = false;
    std::vector<uint32_t> filterSampleRates;
    juce::String record;
    juce::String playback;
    std::vector<ovrintoolbox::targetBreakPointS> miccalpoints;
    juce::File miccalfile;
    std::map<uint32_t, MultiChannelMeasurement::Ptr> measurements;
    std::map<uint32_t, ChannelData::Ptr> chdata;
    std::map<uint32_t, ChannelFilters::Ptr> chfilters;
    std::map<uint32_t, ovrintoolbox::targetParamS> chtargets;
    std::map<uint32_t, TargetInfo> chinfomap;
    int32_t roomType = 1;
    std::vector<uint32_t> deletedMicIds;
    TopologyMap topology;
    ChannelsContainerConfig channelconfig;
    juce::String filterCreationDate;
    juce::String filterCreationTime;
    bool gainDelayInFilter = false;

    /** The class version the snapshot was read from (not stored itself). */
    unsigned int fileVersion = 4;
    /** The lock under which the shared records' contents are read while the snapshot is written:
        the document's, under which jobs change some contents in place. Null for none. */
    const juce::CriticalSection* recordLock = nullptr;
};
} // namespace ovrin
