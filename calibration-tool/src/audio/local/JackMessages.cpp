/*
 * Replaces libjack's two message handlers, once per process, with functions that write to the root
 * log4cplus logger, errors at INFO level and information at DEBUG.
 */
#include "audio/local/JackMessages.h"

#include <jack/jack.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <mutex>

namespace
{
// Called by libjack on whichever thread met the condition; log4cplus serialises the appenders.
void logJackError(const char* text)
{
    // A null text is logged as empty: streaming a null char pointer is undefined.
    LOG4CPLUS_INFO(log4cplus::Logger::getRoot(), "JACK: " << (text != nullptr ? text : ""));
}

void logJackInfo(const char* text)
{
    LOG4CPLUS_DEBUG(log4cplus::Logger::getRoot(), "JACK: " << (text != nullptr ? text : ""));
}
} // namespace

void routeJackMessagesToTheLog()
{
    static std::once_flag installed;
    std::call_once(installed,
                   []
                   {
                       jack_set_error_function(logJackError);
                       jack_set_info_function(logJackInfo);
                   });
}
