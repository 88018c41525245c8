#pragma once

#include "audio/AudioManager.h"
#include "model/records/ViewConfig.h"

#include <cstdint>
#include <vector>

/** The channel-group table from channel bit sets (bit c: channel c): entry i holds the 1-based
    channels of set i, ascending, limited to numChannels. */
ovrin::ChannelGroups buildChannelGroups(unsigned numChannels, const std::vector<std::uint64_t>& groups);

/** The system a playback device defines through its output channel names. */
struct DeviceConfiguration
{
    /** Channel bit sets: "#GRP" groups in ascending group number, or, without any marker, channels
        paired by name ("left" with "right", else "l" with "r"), numbered by their first channel. */
    std::vector<std::uint64_t> groups;
    int subwoofers = 0;
    /** Non-subwoofer channels, ".", subwoofer channels: "5.1". */
    juce::String text;
};

/** Derives the configuration from the device's decoded output channels (at most 64), in channel
    order. */
DeviceConfiguration deriveDeviceConfiguration(const std::vector<AudioManager::SChannelInfo>& channels);

/** The single-device panel's stereo pairs: each channel whose lower-cased name contains "left" pairs
    with the first later channel whose lower-cased name is that name with every "left" replaced by
    "right"; pairs are numbered in the order found, and channels without a partner form no group. */
std::vector<std::uint64_t> pairLeftRightChannels(const std::vector<juce::String>& names);
