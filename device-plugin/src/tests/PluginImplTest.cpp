#include "RecordingFactories.h"
#include "SettingsFiles.h"

#include "PluginImpl.h"

#include <velumo_io/testing/PluginContract.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ovrinio::testing
{
namespace
{
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Values = std::map<std::string, std::string>;

class PluginWithSettings
{
public:
    // A test passes its own record when it has to fill in search results before the scan or read
    // the calls after the plug-in is gone. An empty map still writes a settings file, one without
    // keys.
    explicit PluginWithSettings(const Values& values,
                                std::shared_ptr<FactoryRecord> record_ = std::make_shared<FactoryRecord>())
        : folder("halvex-plugin"), record(std::move(record_))
    {
        const auto file = folder.get().getChildFile("libHalvexOvrinIO.settings");
        // Written before PluginSettings is made for the file, so the plug-in finds the values
        // whenever it reads them.
        writeSettings(file, values);
        plugin = std::make_unique<PluginImpl>(std::make_unique<PluginSettings>(file),
                                              recordingFactories(record), recordingSearch(record));
    }

    TemporaryFolder folder;
    std::shared_ptr<FactoryRecord> record;
    // Declared last and so destroyed first: the devices go while the record that notes their
    // destruction and the folder still exist.
    std::unique_ptr<PluginImpl> plugin;
};

TEST(PluginImpl, ReportsItsTexts)
{
    PluginWithSettings p({});
    EXPECT_STREQ(p.plugin->version(), "2.0.0");
    EXPECT_STREQ(p.plugin->date(), "2017-02-20");
    // Two null texts would compare equal here; the next line rules that out by pinning the text.
    // GetVersionedPluginObject gives out no plug-in whose type is null.
    EXPECT_STREQ(p.plugin->type(), p.plugin->manufacturer());
    EXPECT_STREQ(p.plugin->manufacturer(), "Ovrin");
}

struct DeviceSettingCase
{
    const char* name;
    Values settings;
    // The calls expected in the record, in order. An empty list means that neither a factory nor
    // the search was called.
    std::vector<std::string> calls;
    bool found;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure
// instead of the raw bytes of the struct.
void PrintTo(const DeviceSettingCase& c, std::ostream* os)
{
    *os << c.name;
}

class DeviceSetting : public ::testing::TestWithParam<DeviceSettingCase>
{
};

TEST_P(DeviceSetting, MakesTheConfiguredDeviceOrSearches)
{
    const auto& c = GetParam();
    PluginWithSettings p(c.settings);
    EXPECT_EQ(p.plugin->scanForDevices(), c.found);
    // Compares count and order too, so a search made in addition to the configured device would
    // fail the case.
    EXPECT_THAT(p.record->calls, ElementsAreArray(c.calls));
}

// A "TCP:" value is split at its last colon: "TCP:a:b:7000" gives host a:b and port 7000. A
// version is read from its leading digits after blanks, so " 2nd" is 2. A bad version or port,
// such as 70000, which is above 65535, ends the scan with neither device nor search, whereas
// another transport, a key in other case or an empty version leads to the search. The first
// generation's call ends in a blank because a configured device has no name. An empty ST is kept
// and the timeout "x" counts as 0, hence "search  0".
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceSetting,
    ::testing::Values(
        DeviceSettingCase{
            "SecondGenerationByDefault", {{"Device", "TCP:127.0.0.1:5000"}}, {"v2 127.0.0.1:5000"}, true},
        DeviceSettingCase{"FirstGeneration",
                          {{"Device", "TCP:192.168.1.20:5000"}, {"OvrinIOVersion", "1"}},
                          {"v1 192.168.1.20:5000 "},
                          true},
        DeviceSettingCase{"VersionWithBlanksAndText",
                          {{"Device", "TCP:10.0.0.1:7"}, {"OvrinIOVersion", " 2nd"}},
                          {"v2 10.0.0.1:7"},
                          true},
        DeviceSettingCase{"HostWithColons", {{"Device", "TCP:a:b:7000"}}, {"v2 a:b:7000"}, true},
        DeviceSettingCase{
            "VersionZeroIsSkipped", {{"Device", "TCP:127.0.0.1:5000"}, {"OvrinIOVersion", "0"}}, {}, false},
        DeviceSettingCase{
            "VersionSevenIsSkipped", {{"Device", "TCP:127.0.0.1:5000"}, {"OvrinIOVersion", "7"}}, {}, false},
        DeviceSettingCase{"VersionWithoutDigitsIsSkipped",
                          {{"Device", "TCP:127.0.0.1:5000"}, {"OvrinIOVersion", "two"}},
                          {},
                          false},
        DeviceSettingCase{"PortThatIsNoNumberIsSkipped", {{"Device", "TCP:127.0.0.1:http"}}, {}, false},
        DeviceSettingCase{"PortBeyond16BitsIsSkipped", {{"Device", "TCP:127.0.0.1:70000"}}, {}, false},
        DeviceSettingCase{"PortZeroIsSkipped", {{"Device", "TCP:127.0.0.1:0"}}, {}, false},
        DeviceSettingCase{
            "OtherTransportSearches", {{"Device", "UDP:1.2.3.4:5"}}, {"search upnp:rootdevice 5000"}, false},
        DeviceSettingCase{"LowerCaseKeyIsAnotherKey",
                          {{"device", "TCP:127.0.0.1:5000"}},
                          {"search upnp:rootdevice 5000"},
                          false},
        DeviceSettingCase{"EmptyVersionSearches",
                          {{"Device", "TCP:127.0.0.1:5000"}, {"OvrinIOVersion", ""}},
                          {"search upnp:rootdevice 5000"},
                          false},
        DeviceSettingCase{"SearchTargetAndTimeout",
                          {{"ST", "urn:schemas-upnp-org:device:MediaRenderer:1"}, {"UPnPTimeout", "1500"}},
                          {"search urn:schemas-upnp-org:device:MediaRenderer:1 1500"},
                          false},
        DeviceSettingCase{"EmptySearchTarget", {{"ST", ""}, {"UPnPTimeout", "x"}}, {"search  0"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PluginImpl, MakesSearchResultsInUsnOrderAndSkipsThoseThatFail)
{
    auto record = std::make_shared<FactoryRecord>();
    // Listed out of USN order; the calls below come in the order a, b, c, d. Version 9 of uuid:e
    // belongs to neither generation, so no factory is called for it.
    record->searchResults = {
        {"uuid:c", {1, "10.0.0.3", 5000, "Kitchen"}}, {"uuid:a", {2, "10.0.0.1", 50051, "Living room"}},
        {"uuid:b", {2, "10.0.0.2", 50051, "Broken"}}, {"uuid:d", {1, "10.0.0.4", 5000, "Unreachable"}},
        {"uuid:e", {9, "10.0.0.5", 5000, "Future"}},
    };
    // The factory call for this host is still noted, and the scan goes on with uuid:c and uuid:d
    // after it.
    record->throwingHosts = {"10.0.0.2"};
    record->unreachableHosts = {"10.0.0.4"};
    PluginWithSettings p({}, record);

    ASSERT_TRUE(p.plugin->scanForDevices());
    EXPECT_THAT(record->calls,
                ElementsAre("search upnp:rootdevice 5000", "v2 10.0.0.1:50051", "v2 10.0.0.2:50051",
                            "v1 10.0.0.3:5000 Kitchen", "v1 10.0.0.4:5000 Unreachable"));
    // Four factory calls leave two devices. The failed ones take up no index: uuid:c, third in the
    // search order, is device 1.
    velumo_io::Device* first = nullptr;
    velumo_io::Device* second = nullptr;
    ASSERT_TRUE(p.plugin->enumDevices(0, &first));
    ASSERT_TRUE(p.plugin->enumDevices(1, &second));
    EXPECT_STREQ(first->name(), "Halvex|HX-400|10.0.0.1:50051");
    EXPECT_STREQ(second->name(), "Halvex|HX-400|10.0.0.3:5000");
    // Starts as a valid pointer, so that the check after the call shows that an index past the end
    // returns false without writing to the output.
    velumo_io::Device* untouched = second;
    EXPECT_FALSE(p.plugin->enumDevices(2, &untouched));
    EXPECT_EQ(untouched, second);
}

TEST(PluginImpl, RescanDestroysTheOldDevicesFirstAndDestructionGoesBackwards)
{
    auto record = std::make_shared<FactoryRecord>();
    record->searchResults = {{"uuid:a", {2, "10.0.0.1", 1, ""}}, {"uuid:b", {2, "10.0.0.2", 2, ""}}};
    {
        // The block ends the plug-in's life while the test's own record lives on, so the
        // destruction can be read from it afterwards.
        PluginWithSettings p({}, record);
        EXPECT_TRUE(p.plugin->scanForDevices());
        // The second scan finds nothing. It must return false and also drop the two devices of the
        // first scan, so index 0 is already past the end.
        record->searchResults.clear();
        EXPECT_FALSE(p.plugin->scanForDevices());
        velumo_io::Device* untouched = nullptr;
        EXPECT_FALSE(p.plugin->enumDevices(0, &untouched));
        EXPECT_EQ(untouched, nullptr);
        record->searchResults = {{"uuid:a", {2, "10.0.0.1", 1, ""}}, {"uuid:b", {2, "10.0.0.2", 2, ""}}};
        EXPECT_TRUE(p.plugin->scanForDevices());
        // Forgets what the three scans noted; what is in the record after the block comes from the
        // plug-in's destruction alone.
        record->calls.clear();
    }
    EXPECT_THAT(record->calls, ElementsAre("destroy 10.0.0.2:2", "destroy 10.0.0.1:1"));
}

TEST(PluginImpl, MissingSettingsFileGivesTheDefaults)
{
    auto record = std::make_shared<FactoryRecord>();
    // Built by hand because PluginWithSettings would write a file. An empty juce::File names none,
    // so both search values come from the defaults.
    PluginImpl plugin(std::make_unique<PluginSettings>(juce::File()), recordingFactories(record),
                      recordingSearch(record));
    EXPECT_FALSE(plugin.scanForDevices());
    EXPECT_THAT(record->calls, ElementsAre("search upnp:rootdevice 5000"));
}

TEST(PluginSettings, FileBesideTheLibrary)
{
    const juce::File folder("/opt/velumo/Plugins");
    EXPECT_EQ(PluginSettings::fileBeside(folder.getChildFile("libHalvexOvrinIO.so")),
              folder.getChildFile("libHalvexOvrinIO.settings"));
    // Only the last extension is replaced: libX.1.dylib keeps its ".1". A name without an
    // extension gets one added, and an empty file stays empty instead of becoming a bare
    // ".settings".
    EXPECT_EQ(PluginSettings::fileBeside(folder.getChildFile("libX.1.dylib")),
              folder.getChildFile("libX.1.settings"));
    EXPECT_EQ(PluginSettings::fileBeside(folder.getChildFile("plugin")),
              folder.getChildFile("plugin.settings"));
    EXPECT_EQ(PluginSettings::fileBeside(juce::File()), juce::File());
}

TEST(PluginSettings, ReadsKeysCaseSensitivelyAndNeverWrites)
{
    TemporaryFolder folder("halvex-settings");
    const auto file = folder.get().getChildFile("x.settings");
    writeSettings(file, {{"Timeout", "2500"}, {"ST", ""}});
    const auto before = file.loadFileAsString();
    {
        PluginSettings settings(file);
        EXPECT_EQ(settings.find_text("Timeout"), std::optional<std::string>("2500"));
        EXPECT_EQ(settings.find_text("timeout"), std::nullopt);
        EXPECT_TRUE(settings.containsKey("ST"));
        // A key that is present with an empty value wins over the default; only a missing key, as
        // in the next line, gives the default.
        EXPECT_EQ(settings.getText("ST", "default"), "");
        EXPECT_EQ(settings.getText("UPnPTimeout", "5000"), "5000");
    }
    // Compared after the settings object is gone, so that a write made by its destructor would
    // show as well.
    EXPECT_EQ(file.loadFileAsString(), before);

    const auto broken = folder.get().getChildFile("broken.settings");
    // XML that breaks off in the middle of an attribute: the file counts as one without keys, and
    // making the settings does not throw.
    broken.replaceWithText("<PROPERTIES><VALUE name=");
    EXPECT_EQ(PluginSettings(broken).find_text("Timeout"), std::nullopt);
}

} // namespace

} // namespace ovrinio::testing

namespace velumo_io::testing
{
// The contract on the plug-in object itself, with a configured device made by a stand-in factory.
INSTANTIATE_TEST_SUITE_P(InProcess, PluginContractTest,
                         ::testing::Values(inProcessPlugin(
                             "Halvex",
                             []
                             {
                                 // Static, so that the folder outlives the plug-in returned from
                                 // here, whose settings file lies in it. Further calls use the
                                 // same folder and write the same values again.
                                 static ovrinio::testing::TemporaryFolder folder("halvex-contract");
                                 const auto file = folder.get().getChildFile("libHalvexOvrinIO.settings");
                                 ovrinio::testing::writeSettings(file, {{"Device", "TCP:127.0.0.1:5000"}});
                                 auto record = std::make_shared<ovrinio::testing::FactoryRecord>();
                                 return std::make_unique<ovrinio::PluginImpl>(
                                     std::make_unique<ovrinio::PluginSettings>(file),
                                     ovrinio::testing::recordingFactories(record),
                                     ovrinio::testing::recordingSearch(record));
                             })),
                         PluginFactoryName{});

} // namespace velumo_io::testing
