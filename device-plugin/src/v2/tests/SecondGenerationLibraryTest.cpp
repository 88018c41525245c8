// The built library with a settings file naming a simulated endpoint device on loopback: the
// contract suites run on the device it creates, and a filter set goes into a slot and out again
// through the entry points. The device runs as its own process (the endpoint-sim program), as the
// library and the simulator each carry the protocol's schema.

#include <velumo_io/FilterSet.h>
#include <velumo_io/IProgressCallback.h>
#include <velumo_io/testing/PluginContract.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

// POSIX leaves the declaration to the program. It is passed on below so that the child gets this
// process's environment.
extern char** environ;

namespace
{
namespace fs = std::filesystem;

// The process id keeps test runs going on at the same time out of each other's folder.
fs::path testFolder()
{
    return fs::temp_directory_path() / ("halvex-v2-library-" + std::to_string(::getpid()));
}

// Only a path at this point: the file exists once SetUp has copied it, so the suite parameters
// below may name it earlier.
const std::string kLibrary = (testFolder() / "libHalvexOvrinIO.so").string();

// Starts the simulator and lays out the library's folder before the first test, and undoes both
// after the last. The tests share the one device process.
class SimulatedEndpoint : public ::testing::Environment
{
public:
    void SetUp() override
    {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, standard output becomes the pipe's write end, so the line announcing the
        // port can be read here.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char program[] = ENDPOINT_SIM_PROGRAM;
        char portOption[] = "--port";
        // Port 0 lets the system choose a free one; the number is then taken from the child's
        // output.
        char anyPort[] = "0";
        char* argv[] = {program, portOption, anyPort, nullptr};
        ASSERT_EQ(::posix_spawn(&child, program, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // "endpoint-sim listening on 127.0.0.1:<port>"
        std::string line;
        char c = 0;
        // Reads up to the first newline, or to end of file if the child exits early. The latter is
        // seen only because this process has closed its own write end.
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        std::smatch port;
        ASSERT_TRUE(std::regex_search(line, port, std::regex("127\\.0\\.0\\.1:([0-9]+)"))) << line;

        fs::create_directories(testFolder());
        fs::copy_file(HALVEX_PLUGIN_LIBRARY, kLibrary, fs::copy_options::overwrite_existing);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a test opens the library.
        std::ofstream(testFolder() / "libHalvexOvrinIO.settings")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
            << "  <VALUE name=\"Device\" val=\"TCP:127.0.0.1:" << port[1].str() << "\"/>\n"
            << "  <VALUE name=\"OvrinIOVersion\" val=\"2\"/>\n"
            << "  <VALUE name=\"Timeout\" val=\"5000\"/>\n</PROPERTIES>\n";
    }
    void TearDown() override
    {
        // child is -1 until a process has been spawned, and kill with -1 would signal every
        // process this user may signal.
        if (child > 0)
        {
            ::kill(child, SIGTERM);
            int status = 0;
            ::waitpid(child, &status, 0);
        }
        // With an error code the removal reports failure instead of throwing during teardown.
        std::error_code ignored;
        fs::remove_all(testFolder(), ignored);
    }

private:
    pid_t child = -1;
};
// GoogleTest takes ownership of the environment. Registering it from a static initialiser puts it
// in place before the tests run.
[[maybe_unused]] const auto* const kEndpoint = ::testing::AddGlobalTestEnvironment(new SimulatedEndpoint);

std::string readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class CountingProgress : public velumo_io::IProgressCallback
{
public:
    bool message(const char*, int) override { return true; }
    bool progress(float fraction) override
    {
        // Keeps the latest fraction, so after a download it shows whether the final report was
        // 1.0.
        last = fraction;
        ++calls;
        return true;
    }
    float last = -1.0f;
    int calls = 0;
};

TEST(SecondGenerationLibrary, TheScanOffersTheSimulatedDeviceWhichTakesAndDropsAFilterSet)
{
    auto opened = velumo_io::testing::libraryPlugin("Halvex", kLibrary).open();
    ASSERT_NE(opened, nullptr);
    ASSERT_TRUE(opened->plugin().scanForDevices());
    velumo_io::Device* found = nullptr;
    ASSERT_TRUE(opened->plugin().enumDevices(0, &found));
    EXPECT_STREQ(found->name(), "Halvex|Endpoint Simulator");
    // Index 1 must be empty: the scan finds exactly the one simulated device.
    EXPECT_FALSE(opened->plugin().enumDevices(1, &found));

    auto& device = static_cast<velumo_io::Device2&>(*found);
    const auto xml = readFile(fs::path(HALVEX_TOPOLOGY_TEST_DIR) / "reference" / "two_rate_set.xml");
    CountingProgress progress;
    char error[256] = {};
    // The message is evaluated only on failure; the comma operator first fetches the error text
    // into the buffer, then streams it.
    ASSERT_EQ(device.loadFilterSetFromXMLWithProgress(1, xml.c_str(), unsigned(xml.size()), &progress),
              velumo_io::Result_kOk)
        << (device.getLastErrorMessage(error, sizeof error), error);
    EXPECT_EQ(progress.last, 1.0f);
    velumo_io::FilterSet* set = nullptr;
    ASSERT_TRUE(device.enumFilterSets(1, 0, &set));
    EXPECT_STREQ(set->name(), "Reference room");
    EXPECT_TRUE(device.discardFilterSetWithProgress(set, &progress));
    EXPECT_FALSE(device.enumFilterSets(1, 0, &set));
}
} // namespace

namespace velumo_io::testing
{
// The macro takes the suite's unqualified name, so it stands in the suite's own namespace.
INSTANTIATE_TEST_SUITE_P(HalvexSecondGeneration, PluginContractTest,
                         ::testing::Values(libraryPlugin("HalvexV2", kLibrary)), PluginFactoryName{});
} // namespace velumo_io::testing
