#include "PluginLog.h"

#include "logging/MonthlyLogAppender.h"

#include <log4cplus/layout.h>
#include <log4cplus/nullappender.h>

#include <filesystem>
#include <memory>
#include <system_error>

namespace ovrinio
{
namespace
{
const log4cplus::tstring kFileAppenderName = LOG4CPLUS_TEXT("main");
const log4cplus::tstring kQuietAppenderName = LOG4CPLUS_TEXT("quiet");
} // namespace

log4cplus::Hierarchy& pluginLogHierarchy()
{
    static log4cplus::Hierarchy hierarchy;
    static const bool quietUntilConfigured = []
    {
        // Without an appender log4cplus complains on stderr; the log file set-up adds the real one.
        log4cplus::SharedAppenderPtr quiet(new log4cplus::NullAppender());
        quiet->setName(kQuietAppenderName);
        hierarchy.getRoot().addAppender(quiet);
        return true;
    }();
    (void)quietUntilConfigured;
    return hierarchy;
}

log4cplus::Logger pluginLogger()
{
    return pluginLogHierarchy().getRoot();
}

log4cplus::Logger protocolLogger()
{
    return pluginLogHierarchy().getInstance(LOG4CPLUS_TEXT("OvrinIO"));
}

bool setPluginLogFile(const std::string& path, int level, LogFileLimits limits)
{
    namespace fs = std::filesystem;
    if (path.empty())
        return false;
    const fs::path file = fs::absolute(fs::u8path(path));
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error || !fs::is_directory(file.parent_path()))
        return false;

    // Rolled by the month and at the size bound, never on closing (a new path, the release), so the
    // month's lines are not moved aside; the old files kept are bounded as the application's are.
    log4cplus::SharedAppenderPtr appender(
        new MonthlyLogAppender(juce::File(juce::String::fromUTF8(file.string().c_str())), limits));
    appender->setName(kFileAppenderName);
    appender->setLayout(
        std::make_unique<log4cplus::PatternLayout>(LOG4CPLUS_TEXT("[%D{%Y-%m-%d %H:%M:%S.%q}] %m%n")));

    auto root = pluginLogger();
    removePluginLogFile();
    root.addAppender(appender);
    if (level >= 0)
        root.setLogLevel(level);
    return true;
}

void removePluginLogFile()
{
    auto root = pluginLogger();
    if (root.getAppender(kFileAppenderName))
        root.removeAppender(kFileAppenderName);
}

} // namespace ovrinio
