// The application log's appender: monthly file names, a size bound per file and on the old files
// kept, and the cut of another program's text quoted in a log line or a message.
#include "logging/MonthlyLogAppender.h"
#include "utils/logging/PeerText.h"

#include "utils/testsupport/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <ctime>

namespace
{
/** "YYYY-MM" of the local month, as the monthly file names carry it. */
juce::String thisMonth()
{
    const auto now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16] = {};
    std::strftime(text, sizeof text, "%Y-%m", &local);
    return text;
}

class LogFileBounds : public ::testing::Test
{
protected:
    void TearDown() override { log4cplus::Logger::getRoot().removeAllAppenders(); }

    /** Writes count lines of lineChars characters through an appender with the given limits. */
    void writeLines(LogFileLimits limits, int count, int lineChars)
    {
        log4cplus::SharedAppenderPtr appender(new MonthlyLogAppender(logFile(), limits));
        appender->setLayout(std::make_unique<log4cplus::PatternLayout>("%m%n"));
        auto root = log4cplus::Logger::getRoot();
        root.addAppender(appender);
        root.setLogLevel(log4cplus::INFO_LOG_LEVEL);
        const std::string line(std::size_t(lineChars), 'x');
        for (int i = 0; i < count; ++i)
            LOG4CPLUS_INFO(root, line);
        root.removeAppender(appender);
        appender->close();
    }

    juce::File logFile() const { return folder.getChildFile("velumo.log"); }

    juce::Array<juce::File> files() const
    {
        return folder.findChildFiles(juce::File::findFiles, false, "velumo.log*");
    }

    const juce::File folder = testsupport::createTemporaryFolder("logbounds");
};
} // namespace

TEST_F(LogFileBounds, FilesRollOverAtTheSizeLimitUnderTheMonthsName)
{
    writeLines({64 * 1024, 4}, 2000, 199); // 400 kB in lines of 200 bytes
    const auto written = files();
    EXPECT_EQ(written.size(), 5) << "the current file and four old ones";
    std::int64_t total = 0;
    for (const auto& file : written)
    {
        EXPECT_LE(file.getSize(), 64 * 1024 + 200) << file.getFileName();
        total += file.getSize();
        EXPECT_TRUE(file == logFile() || file.getFileName().startsWith("velumo.log." + thisMonth()))
            << file.getFileName();
    }
    EXPECT_LE(total, 5 * (64 * 1024 + 200));
    EXPECT_TRUE(folder.getChildFile("velumo.log." + thisMonth()).existsAsFile());
}

TEST_F(LogFileBounds, OnlyTheNewestOldFilesAreKept)
{
    // Old months from earlier runs.
    for (int month = 1; month <= 6; ++month)
        folder.getChildFile("velumo.log.2020-0" + juce::String(month)).replaceWithText("an old month\n");
    const auto unrelated = folder.getChildFile("velumo.settings");
    unrelated.replaceWithText("kept");

    writeLines({16 * 1024, 3}, 100, 99); // 10 kB: no roll-over yet, the old months are cut at start
    EXPECT_EQ(files().size(), 4);
    EXPECT_TRUE(folder.getChildFile("velumo.log.2020-06").existsAsFile());
    EXPECT_FALSE(folder.getChildFile("velumo.log.2020-03").existsAsFile());

    writeLines({16 * 1024, 3}, 300, 99); // past the limit: this month's file pushes out the oldest
    EXPECT_EQ(files().size(), 4);
    EXPECT_TRUE(folder.getChildFile("velumo.log." + thisMonth()).existsAsFile());
    EXPECT_FALSE(folder.getChildFile("velumo.log.2020-04").existsAsFile());
    EXPECT_TRUE(unrelated.existsAsFile());
}

TEST(PeerText, LongTextsAreCutToAFewHundredCharacters)
{
    EXPECT_EQ(quotePeerText(juce::String("Server busy")), "Server busy");
    EXPECT_EQ(quotePeerText(juce::String::repeatedString("a", maxQuotedPeerChars)).length(),
              maxQuotedPeerChars);
    const auto cut =
        quotePeerText(juce::String::repeatedString(juce::String::fromUTF8("\xc3\xa9"), 23 * 1024 * 1024 / 2));
    EXPECT_EQ(cut.length(), maxQuotedPeerChars + juce::String("... (12058624 characters)").length());
    EXPECT_TRUE(cut.endsWith("... (12058624 characters)")) << cut;
    EXPECT_EQ(quotePeerText(static_cast<const char*>(nullptr)), "");
}
