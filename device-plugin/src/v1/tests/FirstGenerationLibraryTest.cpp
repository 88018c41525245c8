// The built library with a settings file naming a simulated first-generation unit on loopback:
// the contract suites run on the device it creates. The unit runs as its own process (the
// tcp-device-sim program), as the library and the simulator each carry the protocol's schema.

#include <velumo_io/testing/PluginContract.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

#include <filesystem>
#include <fstream>

namespace
{
namespace fs = std::filesystem;

fs::path testFolder()
{
    // The process id keeps runs going on at the same time in folders of their own, so the
    // recursive removal in TearDown can't take away another run's files.
    return fs::temp_directory_path() / ("halvex-v1-library-" + std::to_string(::getpid()));
}

// Static initialisation only forms this path; the file is there once SetUp has copied it, so the
// library can't be opened earlier.
const std::string kLibrary = (testFolder() / "libHalvexOvrinIO.so").string();

class SimulatedUnit : public ::testing::Environment
{
public:
    void SetUp() override
    {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe's write end, which is how the port it
        // listens on reaches this process.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // A writable array, since the argument vector of posix_spawn takes char* and a string
        // literal won't convert to that.
        char program[] = TCP_DEVICE_SIM_PROGRAM;
        char* argv[] = {program, nullptr};
        ASSERT_EQ(::posix_spawn(&child, program, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // "tcp-device-sim listening on 127.0.0.1:<port> ..."
        std::string line;
        char c = 0;
        // Reads a byte at a time to stop right at the newline. With the parent's copy of the write
        // end closed above, a child that exits early ends the loop with a read of 0 instead of
        // blocking it.
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        std::smatch port;
        ASSERT_TRUE(std::regex_search(line, port, std::regex("127\\.0\\.0\\.1:([0-9]+)"))) << line;

        fs::create_directories(testFolder());
        fs::copy_file(HALVEX_PLUGIN_LIBRARY, kLibrary, fs::copy_options::overwrite_existing);
        // Shares the copied library's folder and base name, and is closed at the end of the
        // statement, so it is fully written before a test runs.
        std::ofstream(testFolder() / "libHalvexOvrinIO.settings")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
            << "  <VALUE name=\"Device\" val=\"TCP:127.0.0.1:" << port[1].str() << "\"/>\n"
            << "  <VALUE name=\"OvrinIOVersion\" val=\"1\"/>\n</PROPERTIES>\n";
    }
    void TearDown() override
    {
        // child is still -1 if SetUp stopped before the spawn, and kill with -1 would signal every
        // process this user may signal.
        if (child > 0)
        {
            ::kill(child, SIGTERM);
            int status = 0;
            ::waitpid(child, &status, 0);
        }
        // With an error code the removal reports failure without throwing, so leftover files don't
        // fail the run.
        std::error_code ignored;
        fs::remove_all(testFolder(), ignored);
    }

private:
    pid_t child = -1;
};
// Runs during static initialisation, before the tests start; GoogleTest takes ownership of the
// environment and deletes it.
[[maybe_unused]] const auto* const kUnit = ::testing::AddGlobalTestEnvironment(new SimulatedUnit);

TEST(FirstGenerationLibrary, TheScanOffersTheSimulatedUnit)
{
    auto opened = velumo_io::testing::libraryPlugin("Halvex", kLibrary).open();
    ASSERT_NE(opened, nullptr);
    ASSERT_TRUE(opened->plugin().scanForDevices());
    velumo_io::Device* device = nullptr;
    ASSERT_TRUE(opened->plugin().enumDevices(0, &device));
    EXPECT_STREQ(device->name(), "Halvex|Sim Processor|Main");
    // Index 1 must be refused: the scan yields exactly one device.
    EXPECT_FALSE(opened->plugin().enumDevices(1, &device));
}
} // namespace

namespace velumo_io::testing
{
INSTANTIATE_TEST_SUITE_P(HalvexFirstGeneration, PluginContractTest,
                         ::testing::Values(libraryPlugin("HalvexV1", kLibrary)), PluginFactoryName{});
} // namespace velumo_io::testing
