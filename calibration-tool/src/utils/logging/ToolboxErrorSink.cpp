/*
 * Turns printf-style error reports into log4cplus events, formatting each in a stack buffer.
 */
#include "utils/logging/ToolboxErrorSink.h"

#include <log4cplus/logger.h>

#include <cstdarg>
#include <cstdio>

void logToolboxError(void* /*context*/, const char* format, ...)
{
    if (format == nullptr)
        return;

    char text[1000];
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    // Negative means formatting failed; a cut text returns its full length, say 1500, and is still
    // logged.
    if (written < 0)
        return;

    const auto logger = log4cplus::Logger::getRoot();
    if (logger.isEnabledFor(log4cplus::ERROR_LOG_LEVEL))
        logger.forcedLog(log4cplus::ERROR_LOG_LEVEL, text);
}
