// The system configuration a device defines through its channel names and markers.

#include "view/pages/DeviceConfiguration.h"

#include <gtest/gtest.h>

namespace
{
using ovrin::ChannelGroups;

// Lists of channel names and markers are turned into channel groups and a layout text such as
// "5.1", and compared with tables. deriveDeviceConfiguration yields one bit mask per group, and
// buildChannelGroups expands the masks into numbered groups for a given channel count. The second
// table sends the same names through pairLeftRightChannels as well, to pin down where the two
// grouping rules differ. A channel made with the default group of -1 carries no marker, so its
// name decides.
AudioManager::SChannelInfo channel(const char* name, bool sub = false, int group = -1)
{
    AudioManager::SChannelInfo info;
    info.name = name;
    info.isSubwoofer = sub;
    info.group = group;
    return info;
}

struct ConfigurationCase
{
    const char* name;
    std::vector<AudioManager::SChannelInfo> channels;
    // Group numbers count from 0 and channel numbers from 1.
    ChannelGroups expectedGroups;
    // Ordinary channels before the dot, subwoofers after it: three and one give "3.1".
    const char* expectedText;
};

class DeviceDefinedConfiguration : public ::testing::TestWithParam<ConfigurationCase>
{
};

TEST_P(DeviceDefinedConfiguration, GroupsAndText)
{
    const auto& c = GetParam();
    const auto configuration = deriveDeviceConfiguration(c.channels);
    // Bit n of a mask stands for channel n + 1, so 0b11 becomes channels {1, 2}.
    EXPECT_EQ(buildChannelGroups((unsigned)c.channels.size(), configuration.groups), c.expectedGroups);
    EXPECT_EQ(configuration.text, c.expectedText);
}

// In the marker row, channels 1 and 3 carry 7 and channel 2 carries 2. The lower marker comes
// first, so group 0 is {2} and group 1 is {1, 3}, although Left and Right would pair by name. A
// left channel without its right partner still gets a group of its own.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceDefinedConfiguration,
    ::testing::Values(
        ConfigurationCase{"LeftRightCenterSub",
                          {channel("Left"), channel("Right"), channel("Center"), channel("LFE", true)},
                          {{0, {1, 2}}, {1, {3}}, {2, {4}}},
                          "3.1"},
        ConfigurationCase{"LetterRule",
                          {channel("front l"), channel("front r"), channel("back l"), channel("back r")},
                          {{0, {1, 2}}, {1, {3, 4}}},
                          "4.0"},
        ConfigurationCase{
            "GroupMarkersOverrideNamesInAscendingOrder",
            {channel("Left", false, 7), channel("Right", false, 2), channel("Center", false, 7)},
            {{0, {2}}, {1, {1, 3}}},
            "3.0"},
        ConfigurationCase{
            "LoneLeftSurround", {channel("Left Surround"), channel("Center")}, {{0, {1}}, {1, {2}}}, "2.0"},
        ConfigurationCase{"SurroundPairs",
                          {channel("Left"), channel("Right"), channel("Center"), channel("Sub", true),
                           channel("Left Surround"), channel("Right Surround")},
                          {{0, {1, 2}}, {1, {3}}, {2, {4}}, {3, {5, 6}}},
                          "5.1"},
        ConfigurationCase{"NoChannels", {}, {}, "0.0"}),
    [](const auto& info) { return std::string(info.param.name); });

// With two channels, bit 2 would be channel 3 and is dropped: 0b111 gives {1, 2} and 0b100 gives
// an empty group that keeps its number. Each mask yields a group even with no channels, and no
// masks yield no groups however many channels there are.
TEST(ChannelGroupTable, BitsBeyondTheChannelCountAndEmptyInput)
{
    EXPECT_EQ(buildChannelGroups(2, {0b111, 0b100}), (ChannelGroups{{0, {1, 2}}, {1, {}}}));
    EXPECT_EQ(buildChannelGroups(0, {0b1}), (ChannelGroups{{0, {}}}));
    EXPECT_TRUE(buildChannelGroups(4, {}).empty());
}
struct PairingCase
{
    const char* name;
    std::vector<const char*> names;
    ChannelGroups sound;        // the sound-system panel's rule: every channel in a group
    ChannelGroups singleDevice; // the single-device panel's rule: left/right pairs only
};

class PairingRules : public ::testing::TestWithParam<PairingCase>
{
};

TEST_P(PairingRules, BothPanelsGroupTheSameNamesTheirOwnWay)
{
    const auto& c = GetParam();
    std::vector<AudioManager::SChannelInfo> channels;
    std::vector<juce::String> names;
    for (const auto* n : c.names)
    {
        // The subwoofer flag stays false here, so "LFE" is grouped by its name alone.
        channels.push_back(channel(n));
        names.emplace_back(n);
    }
    const auto count = (unsigned)names.size();
    EXPECT_EQ(buildChannelGroups(count, deriveDeviceConfiguration(channels).groups), c.sound);
    EXPECT_EQ(buildChannelGroups(count, pairLeftRightChannels(names)), c.singleDevice);
}

// The "LetterRule" row separates the two rules: names ending in l and r pair for the sound system
// but give nothing for the single device. Partners need not be neighbours: Left, Center, Right
// pairs channels 1 and 3 under both rules, and only the sound system gives Center its own group.
INSTANTIATE_TEST_SUITE_P(
    Table, PairingRules,
    ::testing::Values(
        PairingCase{"LeftRightCenterSub",
                    {"Left", "Right", "Center", "LFE"},
                    {{0, {1, 2}}, {1, {3}}, {2, {4}}},
                    {{0, {1, 2}}}},
        PairingCase{"LetterRule", {"front l", "front r", "back l", "back r"}, {{0, {1, 2}}, {1, {3, 4}}}, {}},
        PairingCase{"FrontAndRear",
                    {"Front Left", "Front Right", "Rear Left", "Rear Right"},
                    {{0, {1, 2}}, {1, {3, 4}}},
                    {{0, {1, 2}}, {1, {3, 4}}}},
        PairingCase{"LoneLeftSurround", {"Left Surround", "Center"}, {{0, {1}}, {1, {2}}}, {}},
        PairingCase{"CaseIgnored", {"LEFT", "right"}, {{0, {1, 2}}}, {{0, {1, 2}}}},
        PairingCase{"PartnerFurtherOn", {"Left", "Center", "Right"}, {{0, {1, 3}}, {1, {2}}}, {{0, {1, 3}}}}),
    [](const auto& info) { return std::string(info.param.name); });
} // namespace
