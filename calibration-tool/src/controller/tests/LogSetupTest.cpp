/*
 * Runs the start-up logging steps in a temporary home and checks which lines reach velumo.log.
 * Opening the file writes a start line with the full date; applying the LogLevel setting then
 * writes an INFO entry, which appears even when the level is ERROR, and from there on the level
 * filters. The root logger belongs to the whole process, so the tests detach their appenders, and
 * they close the appender before reading the file.
 */
#include "controller/startup/LogSetup.h"
#include "utils/folders/AppFolders.h"
#include "utils/settings/SettingsManager.h"
#include "utils/testsupport/TemporaryHome.h"

#include <gtest/gtest.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include "dsp/toolbox/ErrorSink.h"
#include "dsp/toolbox/ToolboxAlloc.h"

#include <cstdint>
#include <regex>
#include <thread>

namespace
{
const std::regex fullDateLine(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] Starting up\.\.\.)");

/** One line in the later layout: time, thread, level padded to 5. */
std::regex shortLine(const std::string& level, const std::string& message)
{
    // INFO gets one space and so reads "INFO :", while ERROR already fills the five places. The
    // message goes into the pattern as it is, so callers must escape characters special to a
    // regular expression.
    auto padded = level;
    padded.resize(5, ' ');
    return std::regex(R"(\[\d{2}:\d{2}:\d{2}\.\d{3}; [^\]]+\] )" + padded + ": " + message);
}

class LogFile : public ::testing::Test
{
protected:
    LogFile() { log4cplus::initialize(); }
    // Also covers a test that ends early or leaves its appender attached.
    void TearDown() override { log4cplus::Logger::getRoot().removeAllAppenders(); }

    /** Opens the log like a start of the application does, applies the setting, then writes one line
        at every level; returns the file's lines. */
    juce::StringArray runOnce(std::optional<juce::String> settingValue)
    {
        auto& settings = SettingsManager::userSettings();
        // An empty value removes the entry, as on a first start, even if an earlier run in the
        // same test stored one.
        if (settingValue)
            settings.setValue("LogLevel", *settingValue);
        else
            settings.removeValue("LogLevel");

        auto appender = startup::openLogFile(getAppFolder(AppFolder::logs));
        startup::applyLogLevelSetting(settings);
        const auto root = log4cplus::Logger::getRoot();
        LOG4CPLUS_TRACE(root, "line at trace");
        LOG4CPLUS_DEBUG(root, "line at debug");
        LOG4CPLUS_INFO(root, "line at info");
        LOG4CPLUS_WARN(root, "line at warn");
        LOG4CPLUS_ERROR(root, "line at error");
        LOG4CPLUS_FATAL(root, "line at fatal");
        // Detached before it is closed, so no later log call can reach a closed appender.
        log4cplus::Logger::getRoot().removeAllAppenders();
        appender->close();

        juce::StringArray lines;
        logFile().readLines(lines);
        // The tests count and index lines, so blank ones must not take up a place.
        lines.removeEmptyStrings();
        return lines;
    }

    juce::File logFile() const { return getAppFolder(AppFolder::logs).getChildFile("velumo.log"); }

    testsupport::TemporaryHome home;
};

TEST_F(LogFile, MissingLogLevelIsStoredAsErrorAndFiltersLaterLines)
{
    const auto lines = runOnce(std::nullopt);
    EXPECT_EQ(SettingsManager::userSettings().getValue("LogLevel"), "ERROR");
    // Start line, level entry, ERROR and FATAL: the four levels below ERROR are filtered out.
    ASSERT_EQ(lines.size(), 4) << lines.joinIntoString("\n");
    EXPECT_TRUE(std::regex_match(lines[0].toStdString(), fullDateLine)) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1].toStdString(), shortLine("INFO", "LogLevel = 'ERROR'")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2].toStdString(), shortLine("ERROR", "line at error"))) << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3].toStdString(), shortLine("FATAL", "line at fatal"))) << lines[3];
}

TEST_F(LogFile, LevelNamesAreAcceptedInAnyLetterCase)
{
    const auto lines = runOnce(juce::String("debug"));
    // Two start-up lines plus the five levels from DEBUG upwards; only TRACE is dropped, which
    // puts WARN at index 4.
    ASSERT_EQ(lines.size(), 7) << lines.joinIntoString("\n");
    EXPECT_TRUE(std::regex_match(lines[1].toStdString(), shortLine("INFO", "LogLevel = 'DEBUG'")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2].toStdString(), shortLine("DEBUG", "line at debug"))) << lines[2];
    EXPECT_TRUE(std::regex_match(lines[4].toStdString(), shortLine("WARN", "line at warn"))) << lines[4];
}

TEST_F(LogFile, UnknownLevelIsTheNotSetLevelWhichFiltersNothing)
{
    const auto lines = runOnce(juce::String("verbose"));
    EXPECT_EQ(SettingsManager::userSettings().getValue("LogLevel"), "verbose") << "the setting is kept";
    // Two start-up lines plus all six levels, TRACE included.
    ASSERT_EQ(lines.size(), 8) << lines.joinIntoString("\n");
    EXPECT_TRUE(std::regex_match(lines[1].toStdString(), shortLine("INFO", "LogLevel = 'NOTSET'")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2].toStdString(), shortLine("TRACE", "line at trace"))) << lines[2];
}

TEST_F(LogFile, EveryRunAppendsAndStartsWithTheFullDate)
{
    runOnce(juce::String("ERROR"));
    const auto lines = runOnce(juce::String("ERROR"));
    // Each run at ERROR writes four lines, so the second start line stands at index 4 if the file
    // was extended rather than replaced.
    ASSERT_EQ(lines.size(), 8);
    EXPECT_TRUE(std::regex_match(lines[0].toStdString(), fullDateLine));
    EXPECT_TRUE(std::regex_match(lines[4].toStdString(), fullDateLine));
}

TEST_F(LogFile, UnwritableLogsFolderLeavesTheApplicationRunning)
{
    // A file takes the folder's place, so the log cannot be created below it.
    getAppFolder(AppFolder::root).getChildFile("Logs").replaceWithText("a file where the folder should be");
    auto appender = startup::openLogFile(getAppFolder(AppFolder::root).getChildFile("Logs"));
    // The caller still gets an appender object, and the log call after it must return normally
    // with no file behind it.
    EXPECT_NE(appender.get(), nullptr);
    LOG4CPLUS_ERROR(log4cplus::Logger::getRoot(), "goes nowhere");
    SUCCEED();
}
} // namespace

// Does not use runOnce, because the sink has to be installed and the worker run while the appender
// is still attached.
TEST_F(LogFile, ToolboxFailuresOnWorkersReachTheLog)
{
    auto& settings = SettingsManager::userSettings();
    settings.removeValue("LogLevel");
    auto appender = startup::openLogFile(getAppFolder(AppFolder::logs));
    startup::applyLogLevelSetting(settings);
    startup::installToolboxErrorSink();

    // A block no allocator can give: the toolbox reports the failure from the worker it runs on.
    std::thread worker([] { EXPECT_EQ(otb_alloc(UINT64_MAX), nullptr); });
    // The worker must have finished before the sink and the appender it reports through are taken
    // away.
    worker.join();
    // The sink is shared by the whole process, so it is cleared before its log output goes.
    ovrintoolbox::setToolboxErrorSink(nullptr);
    log4cplus::Logger::getRoot().removeAllAppenders();
    appender->close();

    juce::StringArray lines;
    logFile().readLines(lines);
    lines.removeEmptyStrings();
    // Start line, level entry and the one failure, which passes the default ERROR level.
    ASSERT_EQ(lines.size(), 3) << lines.joinIntoString("\n");
    // The size is UINT64_MAX in decimal. The limit and the current use can differ between runs, so
    // any digits match there.
    EXPECT_TRUE(std::regex_match(
        lines[2].toStdString(),
        shortLine("ERROR", R"(otb_alloc failed size=18446744073709551615 \(max \d+ bytes, current \d+\))")))
        << lines[2];
}
