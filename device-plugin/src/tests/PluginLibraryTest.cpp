// The built library, copied with a settings file into a folder of its own and loaded as the host
// loads it: the contract suites, the settings beside the library, the module hooks and the log.

#include "PrivateNetwork.h"

#include <velumo_io/testing/PluginContract.h>
#include <velumo_io/testing/PluginLibrary.h>

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <log4cplus/spi/loggingevent.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

namespace
{
namespace fs = std::filesystem;
using velumo_io::testing::PluginLibrary;

const fs::path kBuiltLibrary = HALVEX_PLUGIN_LIBRARY;
// Goes into the settings file of each installed copy and into kDeviceLine, the log line expected
// from a scan. It has to stay above kDeviceLine, as both are initialised in the order they are
// written.
const std::string kDevice = "TCP:127.0.0.1:9";

// The process id keeps test runs at the same time apart. This only forms the path; installCopy
// creates the folder.
fs::path testFolder()
{
    return fs::temp_directory_path() / ("halvex-plugin-library-" + std::to_string(::getpid()));
}

// A file that cannot be opened reads as empty text, so a missing log shows up as zero occurrences.
std::string readFile(const fs::path& file)
{
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

/** Copies the library under `name` into the test folder with a settings file beside it that
    names a device by address (so no scan ever searches the network). */
fs::path installCopy(const std::string& name)
{
    fs::create_directories(testFolder());
    const auto library = testFolder() / name;
    fs::copy_file(kBuiltLibrary, library, fs::copy_options::overwrite_existing);
    // stem() drops only the last extension, so libHalvexOvrinIO.1.so gets
    // libHalvexOvrinIO.1.settings. The stream is a temporary that closes at the end of the
    // statement, which leaves the file complete before the library is loaded.
    std::ofstream(testFolder() / (library.stem().string() + ".settings"))
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
        << "  <VALUE name=\"Device\" val=\"" << kDevice << "\"/>\n"
        << "  <VALUE name=\"OvrinIOVersion\" val=\"2\"/>\n</PROPERTIES>\n";
    return library;
}

// Only the path is fixed during static initialisation, for use as a suite parameter; the file
// itself appears when LibraryFolder is set up.
const std::string kLibrary = (testFolder() / "libHalvexOvrinIO.so").string();

class LibraryFolder : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // Should a settings file ever go unread, the search that follows stays inside this process.
        std::string ignored;
        ovrinio::testing::enterPrivateNetwork(ignored);
        installCopy("libHalvexOvrinIO.so");
    }
    void TearDown() override
    {
        std::error_code ignored;
        // With an error code, a folder that cannot be removed does not throw out of the teardown.
        fs::remove_all(testFolder(), ignored);
    }
};
// The variable exists so that the registration runs before main. GoogleTest takes ownership of the
// environment and deletes it.
[[maybe_unused]] const auto* const kLibraryFolder = ::testing::AddGlobalTestEnvironment(new LibraryFolder);

} // namespace

namespace velumo_io::testing
{
INSTANTIATE_TEST_SUITE_P(Halvex, PluginLibraryContractTest, ::testing::Values(kLibrary));
INSTANTIATE_TEST_SUITE_P(Halvex, PluginContractTest, ::testing::Values(libraryPlugin("Halvex", kLibrary)),
                         PluginFactoryName{});
} // namespace velumo_io::testing

namespace
{

/** What the host's own root logger receives. */
class CollectingAppender : public log4cplus::Appender
{
public:
    CollectingAppender() { setName(LOG4CPLUS_TEXT("host")); }
    // log4cplus needs this call in the most derived destructor: it closes the appender through the
    // virtual close(), which the base destructor could no longer reach.
    ~CollectingAppender() override { destructorImpl(); }
    void close() override {}
    std::vector<std::string> lines() const
    {
        // Returns a copy made under the lock, so the caller can go through it while other threads
        // still log.
        const std::lock_guard lock(mutex);
        return received;
    }

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override
    {
        const std::lock_guard lock(mutex);
        received.push_back(LOG4CPLUS_TSTRING_TO_STRING(event.getMessage()));
    }

private:
    mutable std::mutex mutex;
    std::vector<std::string> received;
};

// Logged once for each scan that takes its device from the settings, so a test with one scan
// expects it exactly once.
const std::string kDeviceLine = "Device is specified as " + kDevice + ", skipping UPnP search";

// Goes on one character after each match, so overlapping matches count: "aa" occurs twice in
// "aaa".
std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(HalvexLibrary, ExportsOnlyTheEntryPoints)
{
    const auto library = PluginLibrary::open(kLibrary);
    ASSERT_NE(library, nullptr);
    EXPECT_NE(library->setLogPath(), nullptr);
    // The mangled name of PluginImpl::scanForDevices. This and the session function that the
    // search calls stand for the library's inner symbols; exported, they could clash with symbols
    // of the same name in the host.
    EXPECT_EQ(library->symbol("_ZN7ovrinio10PluginImpl14scanForDevicesEv"), nullptr);
    EXPECT_EQ(library->symbol("upnp_create_session"), nullptr);
}

TEST(HalvexLibrary, ReadsTheSettingsBesideItsOwnFile)
{
    // A file name with two dots: the settings are libHalvexOvrinIO.1.settings.
    const auto copy = installCopy("libHalvexOvrinIO.1.so");
    const auto log = testFolder() / "logs" / "settings" / "plugin.log";
    {
        const auto library = PluginLibrary::open(copy.string());
        ASSERT_NE(library, nullptr);
        // The entry point accepts only the current interface version, here 5; the neighbouring 4
        // below gets null.
        auto* plugin = library->getVersionedPluginObject()(5);
        ASSERT_NE(plugin, nullptr);
        EXPECT_STREQ(plugin->version(), "2.0.0");
        EXPECT_EQ(library->getVersionedPluginObject()(4), nullptr);
        // A negative length means that the path is null-terminated. The call has to come before
        // the scan for the scan's line to reach this file.
        library->setLogPath()(log.string().c_str(), -1, velumo_io::LogLevel_kInfo);
        EXPECT_FALSE(plugin->scanForDevices()) << "the stand-in factories make no device";
        // Releasing also takes the plug-in's log file away, so the file is finished when it is
        // read below.
        library->releaseVersionedPluginObject()(plugin);
    }
    EXPECT_EQ(occurrences(readFile(log), kDeviceLine), 1u) << readFile(log);
}

TEST(HalvexLibrary, LogsToItsOwnFileAndLeavesTheHostLogAlone)
{
    auto root = log4cplus::Logger::getRoot();
    log4cplus::SharedAppenderPtr hostAppender(new CollectingAppender);
    root.addAppender(hostAppender);
    // Lets the host's INFO lines through to the collector; a plug-in line at that level that
    // strayed to the root logger would be collected too.
    root.setLogLevel(log4cplus::INFO_LOG_LEVEL);
    const auto log = testFolder() / "logs" / "host" / "plugin.log";
    {
        const auto library = PluginLibrary::open(kLibrary);
        ASSERT_NE(library, nullptr);
        auto* plugin = library->getVersionedPluginObject()(5);
        ASSERT_NE(plugin, nullptr);
        const auto setLogPath = library->setLogPath();
        const std::string path = log.string();
        setLogPath(path.c_str(), -1, velumo_io::LogLevel_kInfo);
        const std::string withTail = path + "-tail";
        // The length cuts the text back to the first path, so the same file is set a second time.
        // A length that was ignored would create the "-tail" file, and a file attached twice would
        // hold the device line twice.
        setLogPath(withTail.c_str(), static_cast<int>(path.size()), velumo_io::LogLevel_kInfo);
        plugin->scanForDevices();
        LOG4CPLUS_INFO(root, "host line 1");
        library->releaseVersionedPluginObject()(plugin);
        LOG4CPLUS_INFO(root, "host line 2");
    }
    LOG4CPLUS_INFO(root, "host line 3");

    const auto* collected = dynamic_cast<CollectingAppender*>(hostAppender.get());
    // An exact match, so it also shows that no line of the plug-in reached the host's log.
    EXPECT_THAT(collected->lines(), ::testing::ElementsAre("host line 1", "host line 2", "host line 3"));
    EXPECT_EQ(root.getAllAppenders().size(), 1u);
    EXPECT_EQ(occurrences(readFile(log), kDeviceLine), 1u) << readFile(log);
    EXPECT_EQ(occurrences(readFile(log), "host line"), 0u);
    EXPECT_FALSE(fs::exists(log.string() + "-tail"));
    // The root logger belongs to the whole process; the collector must not stay for later tests.
    root.removeAppender(hostAppender);
}

TEST(HalvexLibrary, ModuleHooksRunAtLoadAndUnload)
{
    const auto output = testFolder() / "stdout.txt";
    // Sends text still buffered to the real output before the stream is pointed at the file.
    std::fflush(stdout);
    // Keeps a second descriptor for the real output, which dup2 puts back once the library is
    // unloaded.
    const int saved = ::dup(STDOUT_FILENO);
    ASSERT_TRUE(std::freopen(output.c_str(), "w", stdout));
    {
        const auto library = PluginLibrary::open(kLibrary);
        ASSERT_NE(library, nullptr);
        // Left for the unload to destroy.
        EXPECT_NE(library->getVersionedPluginObject()(5), nullptr);
    }
    // Must come before dup2, or text still in the buffer would end up in the real output instead
    // of the file.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);

    const auto text = readFile(output);
    // The pattern has to match the whole text: each hook ran once, load before unload, with
    // nothing else printed. The leading ".*" allows for whatever folder __FILE__ carries.
    EXPECT_THAT(text, ::testing::MatchesRegex("\\[.*dllmain\\.cpp\\] initializer\\(\\)\n"
                                              "\\[.*dllmain\\.cpp\\] finalizer\\(\\)\n"));
}

TEST(HalvexLibrary, EntryPointsTolerateOddArguments)
{
    const auto library = PluginLibrary::open(kLibrary);
    ASSERT_NE(library, nullptr);
    library->releaseVersionedPluginObject()(nullptr);
    // An address where no plug-in lives. The release may only compare it with the instances it
    // holds, since reading through it would most likely crash.
    velumo_io::Plugin* stranger = reinterpret_cast<velumo_io::Plugin*>(std::uintptr_t{0x1000});
    library->releaseVersionedPluginObject()(stranger); // not ours: nothing is destroyed
    // A null path and, in the next call, an empty one of length 0 both reach setPluginLogFile as
    // empty text.
    library->setLogPath()(nullptr, -1, velumo_io::LogLevel_kError);
    library->setLogPath()("", 0, velumo_io::LogLevel_kError);
    // No folder can be created under /proc, so this log file cannot be opened; the call still has
    // to return normally.
    library->setLogPath()("/proc/no-such-folder/x/plugin.log", -1, velumo_io::LogLevel_kError);
    EXPECT_EQ(library->getVersionedPluginObject()(0), nullptr);
}

} // namespace
