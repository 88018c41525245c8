// Loading plug-in libraries from temporary "Plugins" folders: copies of the fake plug-in library (and
// of a library without entry points) named like the real plug-in library.

#include "HostTestSupport.h"

#include "audio/AudioManager.h"
#include "utils/folders/AppFolders.h"
#include "utils/settings/SettingsManager.h"
#include "utils/testsupport/TemporaryHome.h"

#include <gtest/gtest.h>

namespace
{
using hosttest::installLibrary;
using hosttest::isLibraryOpen;

// Reads the file afresh on each call, so a test can compare the journal before and after a step. A
// missing file gives an empty list, which is what the rows that never reach the plug-in expect.
juce::StringArray journalOf(const juce::File& journal)
{
    juce::StringArray lines;
    journal.readLines(lines);
    lines.removeEmptyStrings();
    return lines;
}

// One row of the table: which library is installed under which name, and what the load must leave
// in the entry, the log and the journal.
struct LoadCase
{
    // Becomes part of the test's name, so it may hold only letters, digits and underscores, and
    // must differ from the other rows.
    const char* name;
    const char* fileName;
    const char* library;
    const char* configuration; // beside the library; "%J" stands for the journal file
    // Lowest interface version that loadPlugin may settle for. The requests start at 5 and go down
    // to this one.
    std::int32_t lowestAccepted;
    std::int32_t expectedVersion; // 0: not loaded
    const char* expectedLog;      // "%P" stands for the library's full path
    std::vector<std::string> expectedJournal;
};

// Gives a row its own home folder, so the library copy and the journal of one row are not seen by
// the next.
class PluginLoading : public ::testing::TestWithParam<LoadCase>
{
protected:
    // Must stay the first member: the two paths below are built from it, and members are
    // initialised in the order of their declaration.
    testsupport::TemporaryHome home;
    juce::File plugins = home.getFolder().getChildFile("Plugins");
    juce::File journal = home.getFolder().getChildFile("journal.txt");
    hosttest::LogCapture log;
};

// Loads the library once, checks the entry against the loader's own view of the file, unloads it
// if it was loaded and compares the journal last.
TEST_P(PluginLoading, LoadsOnlyWhatPassesTheFilterAndTheVersionNegotiation)
{
    const auto& c = GetParam();
    const auto configuration = juce::String(c.configuration).replace("%J", journal.getFullPathName());
    const auto file = installLibrary(plugins, c.fileName, c.library, configuration);

    AudioManager::SPluginEntry entry;
    AudioManager::loadPlugin(entry, file, c.lowestAccepted);

    // The log is compared by whole entries, so a row's text has to include the level in front, as
    // in "TRACE AudioManager: ...".
    const auto expectedLog = juce::String(c.expectedLog).replace("%P", file.getFullPathName()).toStdString();
    EXPECT_TRUE(log.has(expectedLog)) << log.all();
    if (c.expectedVersion == 0)
    {
        EXPECT_EQ(entry.plugin, nullptr);
        EXPECT_EQ(entry.library, nullptr);
        EXPECT_FALSE(isLibraryOpen(file)) << "a failed load leaves no library open";
    }
    else
    {
        // Stops the test here on null, since the checks and the unloading below need a plug-in.
        ASSERT_NE(entry.plugin, nullptr);
        EXPECT_NE(entry.library, nullptr);
        EXPECT_EQ(entry.version, c.expectedVersion);
        EXPECT_TRUE(isLibraryOpen(file));
        EXPECT_TRUE(log.has("TRACE AudioManager: Plugin instantiated")) << log.all();
        // Has to come before the journal is read: the expected lines for a loaded plug-in end with
        // its release and the library's unload, which happen here.
        AudioManager::unloadPlugin(entry);
        EXPECT_EQ(entry.plugin, nullptr);
        EXPECT_EQ(entry.library, nullptr);
        EXPECT_FALSE(isLibraryOpen(file)) << "unloading closes the library";
    }

    // The loop below runs from the end, so that removing a line does not shift the ones still to
    // be looked at.
    auto lines = journalOf(journal);
    // SetLogPath is checked on its own.
    for (int i = lines.size(); --i >= 0;)
        if (lines[i].startsWith("SetLogPath"))
            lines.remove(i);
    std::vector<std::string> actual;
    for (const auto& line : lines)
        actual.push_back(line.toStdString());
    EXPECT_EQ(actual, c.expectedJournal);
}

// Paths of the two libraries, passed in as macros. The first one journals the calls it gets and
// takes a configuration; the second has no plug-in entry point.
const char* const fake = FAKE_PLUGIN_LIBRARY;
const char* const noEntryPoint = NO_ENTRY_POINT_LIBRARY;

// With InterfaceVersions=4 the request for 5 returns null. A lowest version of 4 allows a second
// request, for 4, which succeeds; a lowest version of 5 ends the search, and the library is
// unloaded without a release because no object was handed out. NoEntryPoint passes the name filter
// and fails after it, while OtherFileName is skipped before the library runs, so its journal stays
// empty. NameInCapitals shows that the filter ignores case.
INSTANTIATE_TEST_SUITE_P(
    Table, PluginLoading,
    ::testing::Values(
        LoadCase{"Version5",
                 "libHalvexOvrinIO.so",
                 fake,
                 "Journal=%J",
                 4,
                 5,
                 "TRACE AudioManager: Checking DLL '%P'",
                 {"GetVersionedPluginObject 5 -> plugin", "ReleaseVersionedPluginObject known", "unload 0"}},
        LoadCase{"Version4OnlyWithLowest4",
                 "libHalvexOvrinIO.so",
                 fake,
                 "Journal=%J;InterfaceVersions=4",
                 4,
                 4,
                 "TRACE AudioManager: Plugin instantiated",
                 {"GetVersionedPluginObject 5 -> null", "GetVersionedPluginObject 4 -> plugin",
                  "ReleaseVersionedPluginObject known", "unload 0"}},
        LoadCase{"Version4OnlyWithLowest5",
                 "libHalvexOvrinIO.so",
                 fake,
                 "Journal=%J;InterfaceVersions=4",
                 5,
                 0,
                 "ERROR Failed loading plugin '%P', plugin is not of supported versions",
                 {"GetVersionedPluginObject 5 -> null", "unload 0"}},
        LoadCase{"NoEntryPoint",
                 "libHalvexOvrinIO.so",
                 noEntryPoint,
                 "",
                 4,
                 0,
                 "TRACE AudioManager: DLL entry point not found",
                 {}},
        LoadCase{"OtherFileName",
                 "libOtherVendorIO.so",
                 fake,
                 "Journal=%J",
                 4,
                 0,
                 "INFO AudioManager: Skipping DLL due to name filter",
                 {}},
        LoadCase{"NameInCapitals",
                 "LIBHALVEXOVRINIO.SO",
                 fake,
                 "Journal=%J",
                 4,
                 5,
                 "TRACE AudioManager: Checking DLL '%P'",
                 {"GetVersionedPluginObject 5 -> plugin", "ReleaseVersionedPluginObject known", "unload 0"}}),
    [](const auto& info) { return std::string(info.param.name); });

// One row of log settings with the level number the library must receive. An unset optional leaves
// the setting out altogether, which differs from storing an empty text.
struct LogPathCase
{
    const char* name;
    std::optional<const char*> target; // the "_LogTarget" setting; nothing: not set
    std::optional<const char*> level;  // the "_LogLevel" setting; nothing: not set
    int expectedLevel;
};

class PluginLogPath : public ::testing::TestWithParam<LogPathCase>
{
protected:
    testsupport::TemporaryHome home;
    hosttest::LogCapture log;
};

// Reads back from the journal what the library got, so a wrongly counted length would show as a
// shortened path.
TEST_P(PluginLogPath, HandsTheLibraryItsTargetWithItsByteLengthAndTheLevelNumber)
{
    const auto& c = GetParam();
    const auto journal = home.getFolder().getChildFile("journal.txt");
    const auto file = installLibrary(home.getFolder().getChildFile("Plugins"), "libHalvexOvrinIO.so", fake,
                                     "Journal=" + journal.getFullPathName());
    auto& settings = SettingsManager::userSettings();
    // The target holds letters of two and three bytes: a length in characters would cut it short.
    const auto target = home.getFolder().getChildFile(juce::String::fromUTF8(c.target.value_or("")));
    // The settings' keys start with the library's file name without its extension. They have to be
    // stored before the load, which is when the log path is handed over.
    if (c.target)
        settings.setValue("libHalvexOvrinIO_LogTarget", target.getFullPathName());
    if (c.level)
        settings.setValue("libHalvexOvrinIO_LogLevel", *c.level);

    AudioManager::SPluginEntry entry;
    AudioManager::loadPlugin(entry, file, 4);
    ASSERT_NE(entry.plugin, nullptr);

    // Without a target setting the log goes to the application's log folder, in a file named after
    // the library.
    const auto expectedTarget =
        c.target ? target.getFullPathName()
                 : getAppFolder(AppFolder::logs).getChildFile("libHalvexOvrinIO.log").getFullPathName();
    const auto lines = journalOf(journal);
    EXPECT_TRUE(lines.contains("SetLogPath " + expectedTarget + " " + juce::String(c.expectedLevel)))
        << lines.joinIntoString("\n");
    EXPECT_TRUE(log.has("TRACE AudioManager: Plugin log path set to '" + expectedTarget.toStdString() + "'"))
        << log.all();
}

// The numbers are log4cplus levels: ERROR (40000) when nothing is set, 0 for TRACE, 30000 for WARN
// and -1 for a name it does not know. The target's file name has 16 characters but 19 bytes in
// UTF-8, since its last two letters before the extension take two and three bytes.
INSTANTIATE_TEST_SUITE_P(Table, PluginLogPath,
                         ::testing::Values(LogPathCase{"Defaults", std::nullopt, std::nullopt, 40000},
                                           LogPathCase{"TargetAndTrace", "Protokoll-\xc3\xa4\xe2\x82\xac.log",
                                                       "TRACE", 0},
                                           LogPathCase{"Warn", std::nullopt, "WARN", 30000},
                                           LogPathCase{"UnknownLevelName", std::nullopt, "LOUD", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Tests that go through the shared AudioManager instance, which outlives a single test.
class PluginFolders : public ::testing::Test
{
protected:
    // Runs before the members are destroyed, so the registry lets go of its plug-ins while the
    // temporary folder still exists, even after a failed ASSERT.
    void TearDown() override { AudioManager::getInstance()->unloadPlugins(); }

    testsupport::TemporaryHome home;
    hosttest::LogCapture log;
};

TEST_F(PluginFolders, LibraryFoundTwiceIsLoadedAndScannedTwice)
{
    // The "Plugins" folder searched, and searched again as one of the "DllPaths" folders.
    const auto plugins = home.getFolder().getChildFile("Plugins");
    // Lies one folder below the searched one, so the test also covers the search of subfolders.
    // The other two files must not be loaded: one fails the name filter, the other is no library.
    const auto file = installLibrary(plugins.getChildFile("vendor"), "libHalvexOvrinIO.so", fake,
                                     "Devices=Maker|Unit|Room 1");
    installLibrary(plugins, "libOther.so", fake);
    plugins.getChildFile("readme.txt").replaceWithText("not a library");

    auto* registry = AudioManager::getInstance();
    registry->searchPluginFolder(plugins);
    registry->searchPluginFolder(plugins);

    EXPECT_TRUE(log.has("INFO Searching for plugin DLLs (API version=5) in '" +
                        plugins.getFullPathName().toStdString() + "'..."))
        << log.all();
    EXPECT_TRUE(log.has("INFO Loaded plugin DLL '" + file.getFullPathName().toStdString() + "'"));
    EXPECT_TRUE(log.has("INFO AudioManager: Skipping DLL due to name filter"));

    {
        // The block ends the life of these copies before unloadPlugins. Entries still held here
        // would keep the library open and fail the last check.
        const auto entries = registry->getPlugins();
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_NE(entries[0]->plugin, entries[1]->plugin) << "two plug-in objects";

        std::vector<AudioManager::SDeviceEntry> devices;
        for (const auto& entry : entries)
            AudioManager::scanDevices(devices, entry);
        ASSERT_EQ(devices.size(), 2u);
        EXPECT_EQ(devices[0].name, "Unit");
        EXPECT_EQ(devices[1].name, "Unit");
        EXPECT_NE(devices[0].device, devices[1].device);
        registry->setDevices(devices);
    }

    // Drops the devices together with the plug-ins. The loader counts openings, so after two loads
    // the library is gone only if both were closed.
    registry->unloadPlugins();
    EXPECT_TRUE(registry->getPlugins().empty());
    EXPECT_EQ(registry->getNumDevices(), 0u);
    EXPECT_FALSE(isLibraryOpen(file)) << "closed as often as it was opened";
}

// Follows one shared plug-in through its holders: the registry, then a copy taken by a caller,
// which alone keeps it alive after the registry has let go.
TEST_F(PluginFolders, DeviceEntryCopyKeepsItsPluginLoadedUntilItGoes)
{
    const auto journal = home.getFolder().getChildFile("journal.txt");
    const auto file = installLibrary(home.getFolder().getChildFile("Plugins"), "libHalvexOvrinIO.so", fake,
                                     "Journal=" + journal.getFullPathName());
    auto* registry = AudioManager::getInstance();
    registry->searchPluginFolder(file.getParentDirectory());
    ASSERT_EQ(registry->getPlugins().size(), 1u);

    std::vector<AudioManager::SDeviceEntry> devices;
    AudioManager::scanDevices(devices, registry->getPlugins()[0]);
    registry->setDevices(devices);
    // Leaves the registry as the sole holder. With this list still filled, arePluginsHeldOutside
    // would count it as an outside user.
    devices.clear();
    EXPECT_FALSE(registry->arePluginsHeldOutside());

    auto copy = registry->getDevice(0);
    ASSERT_NE(copy.device, nullptr);
    EXPECT_TRUE(registry->arePluginsHeldOutside());

    registry->unloadPlugins();
    EXPECT_TRUE(isLibraryOpen(file)) << "a page's copy still uses the device";
    // Calls into the library's code after unloadPlugins, which works only while the library
    // remains mapped.
    EXPECT_EQ(copy.device->maxNoOfOutputChannels(), 5u);
    EXPECT_FALSE(journalOf(journal).contains("ReleaseVersionedPluginObject known"));

    // Assigning an empty entry gives up the last reference, and with it come the release of the
    // plug-in object and the closing of the library.
    copy = {};
    EXPECT_FALSE(isLibraryOpen(file));
    EXPECT_TRUE(journalOf(journal).contains("ReleaseVersionedPluginObject known"));
}

// The plug-in in folder "a" throws while scanning and yields no device, yet the one in "b" is
// still scanned.
TEST_F(PluginFolders, ThrowingPluginOrDeviceCostsOnlyItself)
{
    const auto plugins = home.getFolder().getChildFile("Plugins");
    installLibrary(plugins.getChildFile("a"), "libHalvexOvrinIO.so", fake,
                   "Type=Broken;Devices=One,Two;PluginThrows=scanForDevices");
    installLibrary(plugins.getChildFile("b"), "libHalvexOvrinIO.so", fake,
                   "Type=Works;Devices=Throwing,Silent,Fine;Device0Throws=enumerateSamplerates;Device1Rates=;"
                   "Device1LastError=not reachable");
    auto* registry = AudioManager::getInstance();
    registry->searchPluginFolder(plugins);
    ASSERT_EQ(registry->getPlugins().size(), 2u);

    std::vector<AudioManager::SDeviceEntry> devices;
    for (const auto& entry : registry->getPlugins())
        AudioManager::scanDevices(devices, entry);

    std::vector<std::string> names;
    for (const auto& device : devices)
        names.push_back((device.type + ":" + device.name).toStdString());
    // Of the three devices in "b", the first throws on its rates and is left out, the second has
    // no rates and shows its last error behind its name, and the third is listed plainly.
    EXPECT_EQ(names, (std::vector<std::string>{"Works:Silent (not reachable)", "Works:Fine"}));
    EXPECT_TRUE(log.contains("scanForDevices")) << log.all();
    EXPECT_TRUE(log.has("ERROR Unknown exception ('Throwing')")) << log.all();
}

TEST(SystemSamplerates, AreTheStandardRatesUpToTheFeatureTablesHighest)
{
    EXPECT_EQ(AudioManager::getSystemSamplerates(), (std::vector<std::uint32_t>{44100, 48000, 96000}));
}
} // namespace
