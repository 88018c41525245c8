#pragma once

#include "logging/MonthlyLogAppender.h"

#include <juce_data_structures/juce_data_structures.h>
#include <log4cplus/appender.h>
#include <log4cplus/loglevel.h>

/** The application log: "velumo.log" in the Logs folder, through log4cplus's root logger. */
namespace startup
{
/** Layout of the first line of every run, which carries the full date. */
inline constexpr const char* firstLineLayout = "[%D{%Y-%m-%d %H:%M:%S.%q}] %m%n";

/** Layout of every later line: time, thread, level padded to 5, message. */
inline constexpr const char* laterLinesLayout = "[%D{%H:%M:%S.%q}; %t] %-5p: %m%n";

/**
    Opens the log file in the given folder (created when missing) with a monthly rolling appender named
    "main" (append mode, immediate flush) that also rolls over a file reaching the size limit and keeps
    only the newest old files (MonthlyLogAppender), adds it to the root logger, sets the root level to
    TRACE, writes "Starting up..." with the full date and switches to the later layout. A file that
    cannot be opened is reported once by log4cplus; the application then runs without a log file.
    Returns the appender.
*/
log4cplus::SharedAppenderPtr openLogFile(const juce::File& logsFolder, LogFileLimits limits = {});

/** The log level named by the text in any letter case (log4cplus's names); the not-set level when the
    text names none. */
log4cplus::LogLevel logLevelFromText(const juce::String& text);

/**
    Applies the setting "LogLevel": stores "ERROR" when the key is missing, logs "LogLevel = '<name>'"
    at INFO and sets the root logger to that level. Returns the level.
*/
log4cplus::LogLevel applyLogLevelSetting(juce::PropertySet& settings);

/** Sends the DSP toolbox's error lines (kernel failures on any thread) to the application log at
    ERROR. Call once at start-up, after the log is open and before kernels run. */
void installToolboxErrorSink();
} // namespace startup
