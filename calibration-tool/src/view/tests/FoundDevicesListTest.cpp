// The list of devices found by a scan: each line as the sound-system setup lists devices.

#include "view/windows/FoundDevicesList.h"
#include "view/tests/ViewTestSupport.h"

namespace
{
// Device entries are turned into display lines, and the list showing them is checked for
// visibility, height and published text. A parameter table covers the line format through the
// static describe, under a translation installed for each case. The other tests take a list
// through its states: hidden at first, scanning without lines, then showing results. Visibility
// depends both on a scan having begun and on the current page allowing the list.
struct ListedDevice
{
    const char* label;
    const char* name;
    const char* detail;
    bool connected;
    const char* line;
};

class FoundDevicesLine : public ::testing::TestWithParam<ListedDevice>
{
protected:
    void SetUp() override
    {
        // setCurrentMappings takes ownership of the new object, and the fixed translation makes
        // the expected lines independent of the language files.
        juce::LocalisedStrings::setCurrentMappings(
            new juce::LocalisedStrings("language: Test\n\"SS_NotConnected\" = \"(not connected)\"\n", false));
    }
    // Null removes the mapping, so the test text does not leak into later tests.
    void TearDown() override { juce::LocalisedStrings::setCurrentMappings(nullptr); }
};

TEST_P(FoundDevicesLine, NameDetailInQuotesAndTheNotConnectedText)
{
    AudioManager::SDeviceEntry device;
    device.name = GetParam().name;
    device.detail = GetParam().detail;
    device.connected = GetParam().connected;
    EXPECT_EQ(FoundDevicesList::describe(device), GetParam().line);
}

// The quoted detail comes before the not-connected text, and an empty detail leaves no quotes
// behind.
INSTANTIATE_TEST_SUITE_P(
    Devices, FoundDevicesLine,
    ::testing::Values(ListedDevice{"NameOnly", "Endpoint 5.1", "", true, "Endpoint 5.1"},
                      ListedDevice{"WithDetail", "Sim Processor", "Main", true, "Sim Processor 'Main'"},
                      ListedDevice{"NotConnected", "Amp", "", false, "Amp (not connected)"},
                      ListedDevice{"DetailAndNotConnected", "Amp", "Zone 2", false,
                                   "Amp 'Zone 2' (not connected)"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ViewTest, FoundDevicesListIsHiddenUntilAScanAndGrowsWithItsLines)
{
    FoundDevicesList list;
    EXPECT_FALSE(list.isVisible());

    list.showScanning();
    EXPECT_TRUE(list.isVisible());
    EXPECT_TRUE(list.getLines().isEmpty());
    // Taken while the list has no lines, as the base for the growth check after two devices are
    // shown.
    const int scanningHeight = list.getPreferredHeight();

    AudioManager::SDeviceEntry first, second;
    first.name = "Sim Processor";
    first.detail = "Main";
    second.name = "Endpoint 5.1";
    list.showDevices({first, second});
    EXPECT_EQ(list.getLines(), juce::StringArray({"Sim Processor 'Main'", "Endpoint 5.1"}));
    EXPECT_GT(list.getPreferredHeight(), scanningHeight);

    list.showScanning();
    EXPECT_TRUE(list.getLines().isEmpty()) << "a new scan drops the old result";
}

TEST_F(ViewTest, FoundDevicesListStaysOnItsPageAndPublishesItsTextForTheTreeDump)
{
    FoundDevicesList list;
    // Being allowed on the page is not enough by itself; a scan must have started too.
    list.setAllowedOnPage(true);
    EXPECT_FALSE(list.isVisible()) << "nothing to show before a scan";

    AudioManager::SDeviceEntry device;
    device.name = "Sim Processor";
    device.detail = "Main";
    list.showDevices({device});
    EXPECT_TRUE(list.isVisible());
    EXPECT_EQ(list.getProperties()["heading"].toString(), "Devices found:");
    EXPECT_EQ(list.getProperties()["lines"].toString(), "Sim Processor 'Main'");

    // Another page: hidden, also when a later scan ends there; back on the first page it shows.
    list.setAllowedOnPage(false);
    EXPECT_FALSE(list.isVisible());
    list.showScanning();
    // The same device twice gives two lines, as nothing is merged, and the published text is
    // updated even while the list is hidden.
    list.showDevices({device, device});
    EXPECT_FALSE(list.isVisible());
    EXPECT_EQ(list.getProperties()["lines"].toString(), "Sim Processor 'Main'\nSim Processor 'Main'");
    // The earlier result is kept, so returning to the page shows it without another scan.
    list.setAllowedOnPage(true);
    EXPECT_TRUE(list.isVisible());
}
} // namespace
