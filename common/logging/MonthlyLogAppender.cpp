#include "logging/MonthlyLogAppender.h"

#include <algorithm>

MonthlyLogAppender::MonthlyLogAppender(const juce::File& logFile, LogFileLimits fileLimits)
    : log4cplus::DailyRollingFileAppender(
          logFile.getFullPathName().toStdString(), log4cplus::MONTHLY, true /* immediate flush */,
          fileLimits.maxOldFiles, false /* create folders */, false /* roll over only by date or size */),
      file(logFile), limits(fileLimits)
{
    removeOldFiles();
}

MonthlyLogAppender::~MonthlyLogAppender()
{
    destructorImpl();
}

void MonthlyLogAppender::append(const log4cplus::spi::InternalLoggingEvent& event)
{
    const auto monthFile = scheduledFilename;
    DailyRollingFileAppender::append(event);
    if (out.good() && out.tellp() >= std::streamoff(limits.maxFileBytes))
        rollover(true);
    else if (scheduledFilename == monthFile)
        return;
    removeOldFiles();
}

void MonthlyLogAppender::removeOldFiles() const
{
    // "<name>.YYYY-MM" and "<name>.YYYY-MM.N"; the file being written is not among them. (The escaped
    // question mark keeps "??-" from reading as a trigraph.)
    const auto prefix = file.getFileName() + ".";
    auto rolled =
        file.getParentDirectory().findChildFiles(juce::File::findFiles, false, prefix + "???\?-??*");
    if (rolled.size() <= limits.maxOldFiles)
        return;
    // Newest first: the later month, and within a month the lower number.
    const auto month = [&](const juce::File& f)
    {
        return f.getFileName().substring(prefix.length(), prefix.length() + 7);
    };
    const auto number = [&](const juce::File& f)
    {
        return f.getFileName().substring(prefix.length() + 8).getIntValue();
    };
    std::sort(rolled.begin(), rolled.end(),
              [&](const juce::File& a, const juce::File& b)
              { return month(a) != month(b) ? month(a) > month(b) : number(a) < number(b); });
    for (int i = std::max(0, limits.maxOldFiles); i < rolled.size(); ++i)
        rolled.getReference(i).deleteFile();
}
