// Scanning one plug-in into device entries, with the in-process fake plug-in as a built-in entry.

#include "HostTestSupport.h"

#include "audio/AudioManager.h"
#include "utils/settings/SettingsManager.h"
#include "utils/testsupport/TemporaryHome.h"

#include <velumo_io/testing/FakePlugin.h>

#include <gtest/gtest.h>

namespace
{
using velumo_io::testing::FakeDeviceScript;
using velumo_io::testing::FakePlugin;
using velumo_io::testing::FakePluginScript;

// The part of a device entry that the table compares. The pointer to the second view is reduced to
// whether it is there, since its address differs from run to run.
struct ScannedDevice
{
    std::string type, name, detail;
    bool connected = true;
    bool hasDevice2 = true;

    // Lets whole lists be compared at once, so number and order of the entries count too; the
    // printer below makes a mismatch readable.
    bool operator==(const ScannedDevice&) const = default;
    friend void PrintTo(const ScannedDevice& d, std::ostream* out)
    {
        *out << "{" << d.type << ", " << d.name << ", " << d.detail << ", connected " << d.connected
             << ", device2 " << d.hasDevice2 << "}";
    }
};

// One plug-in, its devices and what the scan must make of them. The expected log lines have to be
// present, but further lines do not fail a case.
struct ScanCase
{
    const char* name;
    std::vector<FakeDeviceScript> devices;
    std::set<std::string> pluginThrows;
    const char* nameRemap; // the "NameRemap" setting; empty: not set
    std::int32_t version;
    std::vector<ScannedDevice> expected;
    std::vector<std::string> expectedLog;
};

// Without a last error the device has no error text at all, which the table treats as a case of
// its own beside an empty text. Passing no rates is what makes the scan ask for that error.
FakeDeviceScript device(const char* name, std::vector<unsigned int> rates = {44100, 48000},
                        std::optional<std::string> lastError = std::nullopt)
{
    FakeDeviceScript script;
    script.name = name;
    script.sampleRates = std::move(rates);
    script.lastError = std::move(lastError);
    return script;
}

// The device is usable apart from the one operation that throws, so a missing entry can only come
// from that exception.
FakeDeviceScript throwing(const char* name, std::string operation)
{
    auto script = device(name);
    script.throwingOperations.insert(std::move(operation));
    return script;
}

// The scan sees this state only through the second view, so an entry from a version 4 plug-in
// still counts as connected.
FakeDeviceScript disconnected(const char* name)
{
    auto script = device(name);
    script.connected = false;
    return script;
}

class DeviceScan : public ::testing::TestWithParam<ScanCase>
{
protected:
    testsupport::TemporaryHome home;
    hosttest::LogCapture log;
};

TEST_P(DeviceScan, TurnsUsableDevicesIntoEntries)
{
    const auto& c = GetParam();
    // Tests the first character, so an empty text leaves the setting unset. It has to be written
    // before the scan, which applies the new names.
    if (*c.nameRemap != 0)
        SettingsManager::userSettings().setValue("NameRemap", juce::String(c.nameRemap));

    FakePluginScript script;
    script.type = "Audio";
    script.devices = c.devices;
    script.throwingOperations = c.pluginThrows;
    auto entry = std::make_shared<AudioManager::SPluginEntry>();
    entry->plugin = new FakePlugin(script);
    entry->version = c.version;

    std::vector<AudioManager::SDeviceEntry> found;
    AudioManager::scanDevices(found, entry);

    std::vector<ScannedDevice> actual;
    for (const auto& e : found)
    {
        actual.push_back({e.type.toStdString(), e.name.toStdString(), e.detail.toStdString(), e.connected,
                          e.device2 != nullptr});
        // Each entry must point to the plug-in it came from, also when the type in its name is not
        // the plug-in's.
        EXPECT_EQ(e.plugin, entry->plugin);
        EXPECT_EQ(e.owner, entry) << "the entry holds its plug-in";
        // The scan leaves the capabilities at -1, the same value an empty entry has.
        EXPECT_EQ(e.capabilities, -1);
    }
    EXPECT_EQ(actual, c.expected);
    for (const auto& line : c.expectedLog)
        EXPECT_TRUE(log.has(line)) << line << "\nin\n" << log.all();
}

// A device name splits into type, name and detail; a fourth part is dropped, and the plug-in's
// type serves only names without a bar. If that type throws, "Maker|Unit" therefore survives and
// "Plain" is lost. Of two renamings for one name the later counts, while the log keeps the
// device's own name. A device without rates stays listed with its error in the name, unless the
// text is empty, absent or "invalid device 3". The long error has 15 + 3000 = 3015 characters, of
// which 300 are quoted: the 15 and 285 more.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceScan,
    ::testing::Values(
        ScanCase{"ThreeParts",
                 {device("Maker|Unit|Room 1")},
                 {},
                 "",
                 5,
                 {{"Maker", "Unit", "Room 1"}},
                 {"INFO Loading 'Maker:Unit'..."}},
        ScanCase{"PlainName",
                 {device("Unit")},
                 {},
                 "",
                 5,
                 {{"Audio", "Unit", ""}},
                 {"INFO Loading 'Audio:Unit'..."}},
        ScanCase{"TwoPartsAndEmptyParts",
                 {device("Maker|Unit"), device("Maker||"), device("Maker|Unit|Room 2|extra")},
                 {},
                 "",
                 5,
                 {{"Maker", "Unit", ""}, {"Maker", "", ""}, {"Maker", "Unit", "Room 2"}},
                 {}},
        ScanCase{"NameRemap",
                 {device("Maker|Unit|Room 1"), device("Other")},
                 {},
                 "<remap><ignored from=\"Other\" to=\"x\"/><Entry from=\"Unit\" to=\"First\"/>"
                 "<entry from=\"Unit\" to=\"Living room\"/><any from=\"Other\" to=\"Kitchen\"/></remap>",
                 5,
                 {{"Maker", "Living room", "Room 1"}, {"Audio", "Kitchen", ""}},
                 {"INFO Loading 'Maker:Unit'..."}},
        ScanCase{"NoRatesNotReachable",
                 {device("Unit", {}, "not reachable")},
                 {},
                 "",
                 5,
                 {{"Audio", "Unit (not reachable)", ""}},
                 {"ERROR Device 'Audio:Unit' supports NO samplerates, disabled!",
                  "ERROR Device 'Audio:Unit' last error: 'not reachable'"}},
        // Longer than the first buffer it is read into: the name quotes it, counted whole.
        ScanCase{"NoRatesLongError",
                 {device("Unit", {}, "not reachable: " + std::string(3000, 'x'))},
                 {},
                 "",
                 5,
                 {{"Audio", "Unit (not reachable: " + std::string(285, 'x') + "... (3015 characters))", ""}},
                 {"ERROR Device 'Audio:Unit' last error: 'not reachable: " + std::string(285, 'x') +
                  "... (3015 characters)'"}},
        ScanCase{"NoRatesInvalidDevice",
                 {device("Unit", {}, "invalid device 3"), device("Next")},
                 {},
                 "",
                 5,
                 {{"Audio", "Next", ""}},
                 {"ERROR Device 'Audio:Unit' last error: 'invalid device 3'"}},
        ScanCase{"NoRatesEmptyError",
                 {device("Unit", {}, "")},
                 {},
                 "",
                 5,
                 {},
                 {"ERROR Device 'Audio:Unit' supports NO samplerates, disabled!"}},
        ScanCase{"NoRatesNoErrorText", {device("Unit", {})}, {}, "", 5, {}, {}},
        ScanCase{"ThrowingDevice",
                 {throwing("First", "enumerateSamplerates"), throwing("Second", "name"), device("Third")},
                 {},
                 "",
                 5,
                 {{"Audio", "Third", ""}},
                 {"ERROR Unknown exception ('First')", "ERROR Unknown exception ('')"}},
        ScanCase{"ThrowingScan", {device("Unit")}, {"scanForDevices"}, "", 5, {}, {}},
        ScanCase{"ThrowingPluginType",
                 {device("Maker|Unit"), device("Plain")},
                 {"type"},
                 "",
                 5,
                 {{"Maker", "Unit", ""}},
                 {"ERROR Unknown exception ('')"}},
        ScanCase{"NotConnected", {disconnected("Unit")}, {}, "", 5, {{"Audio", "Unit", "", false}}, {}},
        ScanCase{"Version4HasNoSecondView",
                 {disconnected("Unit")},
                 {},
                 "",
                 4,
                 {{"Audio", "Unit", "", true, false}},
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The broken plug-in comes first, so an exception that left scanDevices would end the test before
// the working one had its turn. Both have a device of the same name, and only the type tells which
// one was listed.
TEST(DeviceScanFailure, ThrowingScanIsLoggedAndTheNextPluginIsScanned)
{
    testsupport::TemporaryHome home;
    hosttest::LogCapture log;
    FakePluginScript broken, working;
    broken.type = "Broken";
    broken.devices = {device("Unit")};
    broken.throwingOperations = {"scanForDevices"};
    working.type = "Works";
    working.devices = {device("Unit")};

    std::vector<AudioManager::SDeviceEntry> found;
    // Both scans write to the same list, as one search over several plug-ins does.
    for (const auto& script : {broken, working})
    {
        auto entry = std::make_shared<AudioManager::SPluginEntry>();
        entry->plugin = new FakePlugin(script);
        entry->version = 5;
        AudioManager::scanDevices(found, entry);
    }
    // Ends the test on a wrong count, because the next line reads the first element and an empty
    // list has none.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].type, "Works");
    // The line names the failed call, the plug-in's type and the text of the exception, so the log
    // alone tells which plug-in was skipped and why.
    EXPECT_TRUE(log.has(
        "ERROR Plugin call scanForDevices ('Broken') threw: FakePlugin: scripted failure in scanForDevices"))
        << log.all();
}
} // namespace
