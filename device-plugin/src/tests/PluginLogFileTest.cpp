// The plug-in library's log file: rolled over by the month and at its size bound, with only the
// newest old files kept, as the application's log is.
#include "PluginLogLines.h"

#include <gtest/gtest.h>
#include <log4cplus/loggingmacros.h>

#include <juce_core/juce_core.h>

namespace
{
class PluginLogFile : public ::testing::Test
{
protected:
    void TearDown() override
    {
        ovrinio::removePluginLogFile();
        folder.deleteRecursively();
    }

    juce::Array<juce::File> files() const
    {
        return folder.findChildFiles(juce::File::findFiles, false, "HalvexOvrinIO.log*");
    }

    const juce::File folder = juce::File::createTempFile("pluginlog");
    const juce::File logFile = folder.getChildFile("HalvexOvrinIO.log");
    PluginLogLines initialised; // log4cplus is set up once for the process
};
} // namespace

TEST_F(PluginLogFile, RollsOverAtTheSizeBoundAndKeepsOnlyTheNewestOldFiles)
{
    // Old months of earlier sessions beyond the files kept go as the log opens.
    ASSERT_TRUE(folder.createDirectory());
    for (int month = 1; month <= 5; ++month)
        folder.getChildFile("HalvexOvrinIO.log.2020-0" + juce::String(month))
            .replaceWithText("an old month\n");
    const auto unrelated = folder.getChildFile("HalvexOvrinIO.settings");
    unrelated.replaceWithText("kept");

    LogFileLimits limits;
    limits.maxFileBytes = 32 * 1024;
    limits.maxOldFiles = 3;
    ASSERT_TRUE(ovrinio::setPluginLogFile(logFile.getFullPathName().toStdString(), log4cplus::INFO_LOG_LEVEL,
                                          limits));
    const std::string line(200, 'x');
    for (int i = 0; i < 1500; ++i) // 300 kB: far past the bound
        LOG4CPLUS_INFO(ovrinio::pluginLogger(), line);
    ovrinio::removePluginLogFile();

    const auto written = files();
    EXPECT_EQ(written.size(), 4) << "the current file and three old ones";
    std::int64_t total = 0;
    for (const auto& file : written)
    {
        EXPECT_LE(file.getSize(), limits.maxFileBytes + 300) << file.getFileName();
        EXPECT_FALSE(file.getFileName().contains("2020-")) << file.getFileName();
        total += file.getSize();
    }
    EXPECT_LE(total, 4 * (limits.maxFileBytes + 300));
    EXPECT_TRUE(unrelated.existsAsFile());

    // The default bound is the application's: eight MB a file, ten old files.
    EXPECT_EQ(LogFileLimits{}.maxFileBytes, 8 << 20);
    EXPECT_EQ(LogFileLimits{}.maxOldFiles, 10);
}
