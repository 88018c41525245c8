#pragma once

#include "logging/LogFileLimits.h"

#include <juce_core/juce_core.h>
#include <log4cplus/fileappender.h>

/**
    A log file rolled over monthly, like log4cplus's DailyRollingFileAppender with the monthly schedule
    (the month's file is "<name>.YYYY-MM"), and also whenever it reaches maxFileBytes (the month's
    earlier files become "<name>.YYYY-MM.1", ".2", ...). Only the newest maxOldFiles rolled-over files
    are kept, so the log takes at most (maxOldFiles + 1) × maxFileBytes and one line on disk. Appends
    in append mode with an immediate flush. Any thread (log4cplus serialises the appends).
*/
class MonthlyLogAppender : public log4cplus::DailyRollingFileAppender
{
public:
    MonthlyLogAppender(const juce::File& file, LogFileLimits limits);
    ~MonthlyLogAppender() override;

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override;

private:
    /** Deletes the rolled-over files beyond the newest maxOldFiles, by the month and number in their
        names. */
    void removeOldFiles() const;

    const juce::File file;
    const LogFileLimits limits;
};
