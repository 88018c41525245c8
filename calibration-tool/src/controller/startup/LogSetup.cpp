/*
 * Sets up the root logger in steps that build on each other. Opening the file leaves the level at
 * TRACE, so that the lines of early start-up are kept until the stored setting narrows it. The
 * toolbox's error lines reach the same log through a plain function pointer.
 */
#include "controller/startup/LogSetup.h"

#include "dsp/toolbox/ErrorSink.h"
#include "utils/app/AppConstants.h"
#include "utils/logging/ToolboxErrorSink.h"
#include "utils/settings/SettingKeys.h"

#include <log4cplus/fileappender.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace startup
{
namespace
{
void logToolboxLine(const char* message)
{
    // The message goes in as an argument, not as the format, so a percent sign in it is printed as
    // it stands.
    logToolboxError(nullptr, "%s", message);
}
} // namespace

void installToolboxErrorSink()
{
    ovrintoolbox::setToolboxErrorSink(&logToolboxLine);
}

log4cplus::SharedAppenderPtr openLogFile(const juce::File& logsFolder, LogFileLimits limits)
{
    logsFolder.createDirectory(); // a failure shows when the appender opens the file

    const auto file = logsFolder.getChildFile(juce::String(appconstants::shortName) + ".log");
    log4cplus::SharedAppenderPtr appender(new MonthlyLogAppender(file, limits));
    appender->setName("main");
    appender->setLayout(std::make_unique<log4cplus::PatternLayout>(firstLineLayout));

    auto root = log4cplus::Logger::getRoot();
    root.addAppender(appender);
    root.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    LOG4CPLUS_INFO(root, "Starting up...");

    // The appender formats each line as it is logged, so the swap leaves the line above with its
    // full date.
    appender->setLayout(std::make_unique<log4cplus::PatternLayout>(laterLinesLayout));
    return appender;
}

log4cplus::LogLevel logLevelFromText(const juce::String& text)
{
    if (text.isEmpty())
        return log4cplus::NOT_SET_LOG_LEVEL;
    return log4cplus::getLogLevelManager().fromString(text.toStdString());
}

log4cplus::LogLevel applyLogLevelSetting(juce::PropertySet& settings)
{
    if (!settings.containsKey(settingkeys::logLevel))
        settings.setValue(settingkeys::logLevel, "ERROR");

    const auto level = logLevelFromText(settings.getValue(settingkeys::logLevel, {}));
    auto root = log4cplus::Logger::getRoot();
    // Logged before the level changes: at the default ERROR, this INFO line would be dropped.
    LOG4CPLUS_INFO(root, "LogLevel = '" << log4cplus::getLogLevelManager().toString(level) << "'");
    root.setLogLevel(level);
    return level;
}
} // namespace startup
