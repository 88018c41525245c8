/*
 * Converts the text once, then selects the log4cplus macro for the level with a switch, because
 * each macro has its level built into its name.
 */
#include "FilterSourceLog.h"

#include "log/PluginLog.h"

#include <log4cplus/loggingmacros.h>

namespace ovrinio
{

void logFilterSourceLine(ovrin::topology::IFIIRSource::LogLevel level, const juce::String& text)
{
    using Source = ovrin::topology::IFIIRSource;
    auto logger = pluginLogger();
    const auto line = text.toStdString();
    switch (level)
    {
    case Source::Trace:
        LOG4CPLUS_TRACE(logger, line);
        break;
    case Source::Debug:
        LOG4CPLUS_DEBUG(logger, line);
        break;
    case Source::Info:
        LOG4CPLUS_INFO(logger, line);
        break;
    case Source::Warning:
        LOG4CPLUS_WARN(logger, line);
        break;
    case Source::Error:
        LOG4CPLUS_ERROR(logger, line);
        break;
    // A value outside the five named levels writes nothing rather than appearing under a guessed
    // severity.
    default:
        break;
    }
}

} // namespace ovrinio
