/*
 * Runs a probe program as a child process and compares its printed output, to check when a process
 * restarts itself with plug-in folders added to LD_LIBRARY_PATH. The fixture lays out a temporary
 * plug-ins folder, and runProbe() passes a folder and a starting environment to the probe. Every
 * start prints one line with the library path it sees, so the number of "start" lines tells how
 * often the process restarted, and "continuing" shows that it got past the restart check.
 */
#include "utils/testsupport/ChildProcess.h"

#include "utils/testsupport/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace
{
using testsupport::ChildProcess;

/** A plug-ins folder with shared libraries in two folders, one of them holding two. */
class ProcessRestart : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The libraries are empty files, so the folders have to be recognised by file name alone.
        // create() also makes the parent folders.
        for (const auto* file : {"one/libfirst.so", "two/libsecond.so", "two/libthird.so"})
            plugins.getChildFile(file).create();
        // What a restart has to add: each folder once, although "two" holds two libraries.
        joined = plugins.getChildFile("one").getFullPathName() + ":" +
                 plugins.getChildFile("two").getFullPathName();
    }
    void TearDown() override { plugins.deleteRecursively(); }

    // An empty optional means the probe must see the variable as unset, whatever the test's own
    // environment holds. The start counter is cleared for each run so that counting begins at 1.
    ChildProcess::Result runProbe(std::optional<std::string> libraryPath, const juce::File& folder,
                                  std::optional<std::string> restartMarker = std::nullopt)
    {
        ChildProcess probe({VELUMO_RESTART_PROBE},
                           {{"LD_LIBRARY_PATH", libraryPath},
                            {"VELUMO_PROBE_PLUGINS", folder.getFullPathName().toStdString()},
                            {"VELUMO_PROBE_STARTS", std::nullopt},
                            {"VELUMO_LIBRARY_PATH_RESTARTED", restartMarker}});
        return probe.waitForExit(30000);
    }

    juce::File plugins = testsupport::createTemporaryFolder("velumo-restart");
    juce::String joined;
};

TEST_F(ProcessRestart, RestartsOnceWithTheFoldersJoinedInOrder)
{
    const auto result = runProbe(std::nullopt, plugins);
    // The exit code and output mean little unless the probe ended, so the test stops here and
    // shows its error text.
    ASSERT_TRUE(result.exited) << result.errors;
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "start 1 LD_LIBRARY_PATH=<unset>\n"
                             "start 2 LD_LIBRARY_PATH=" +
                                 joined.toStdString() +
                                 "\n"
                                 "continuing\n");
}

TEST_F(ProcessRestart, NoRestartWhenTheFoldersAreThereAlready)
{
    // Both folders sit between unrelated entries, so they have to be found at any position, not
    // just at the end.
    const auto value = "/usr/local/lib:" + joined.toStdString() + ":/opt/lib";
    const auto result = runProbe(value, plugins);
    EXPECT_EQ(result.output, "start 1 LD_LIBRARY_PATH=" + value + "\ncontinuing\n");
}

TEST_F(ProcessRestart, NoRestartWithoutSharedLibraries)
{
    const auto empty = plugins.getChildFile("empty");
    empty.createDirectory();
    const auto result = runProbe(std::nullopt, empty);
    EXPECT_EQ(result.output, "start 1 LD_LIBRARY_PATH=<unset>\ncontinuing\n");
}

TEST_F(ProcessRestart, FolderWhosePathHoldsAnotherIsNotMistakenForIt)
{
    // The old value holds ".../one" only as part of ".../one-old"; a text search would see it there.
    const auto value = plugins.getChildFile("one-old").getFullPathName().toStdString() + ":" +
                       plugins.getChildFile("two").getFullPathName().toStdString();
    // Only "one" is missing, so the restart keeps the old value, including the entry for
    // "one-old", which was never created, and appends "one" behind it.
    const auto result = runProbe(value, plugins);
    EXPECT_EQ(result.output, "start 1 LD_LIBRARY_PATH=" + value + "\n" + "start 2 LD_LIBRARY_PATH=" + value +
                                 ":" + plugins.getChildFile("one").getFullPathName().toStdString() +
                                 "\ncontinuing\n");
}

TEST_F(ProcessRestart, FolderWithAColonIsLeftOutAndNeverCausesARestart)
{
    // A home folder whose path holds ":" cannot be named in the library path at all.
    const auto home = plugins.getChildFile("user:name");
    home.getChildFile("Plugins/vendor/libvendor.so").create();
    const auto colonFolder = home.getChildFile("Plugins/vendor").getFullPathName().toStdString();

    const auto alone = runProbe(std::nullopt, home.getChildFile("Plugins"));
    EXPECT_EQ(alone.output, "start 1 LD_LIBRARY_PATH=<unset>\nleft out " + colonFolder + "\ncontinuing\n");

    // Beside a usable folder: one restart for the usable one, the other left out in both processes.
    const auto mixedPlugins = plugins.getChildFile("Plugins");
    mixedPlugins.getChildFile("vendor:2/libvendor.so").create();
    mixedPlugins.getChildFile("plain/libplain.so").create();
    const auto plain = mixedPlugins.getChildFile("plain").getFullPathName().toStdString();
    const auto mixed = runProbe(std::nullopt, mixedPlugins);
    // The folder left out is printed once, not twice: the probe names such folders after the
    // restart call returns, and in the first process that call does not return.
    EXPECT_EQ(mixed.output, "start 1 LD_LIBRARY_PATH=<unset>\n"
                            "start 2 LD_LIBRARY_PATH=" +
                                plain + "\nleft out " +
                                mixedPlugins.getChildFile("vendor:2").getFullPathName().toStdString() +
                                "\ncontinuing\n");
}

TEST_F(ProcessRestart, RestartedProcessNeverRestartsAgain)
{
    // The marker is what a restart leaves; a folder still missing then does not start a loop.
    const auto result = runProbe(std::nullopt, plugins, "1");
    // Both folders are missing from the path here, so without the marker this run would print a
    // second start line as in the first test.
    EXPECT_EQ(result.output, "start 1 LD_LIBRARY_PATH=<unset>\ncontinuing\n");
}
} // namespace
