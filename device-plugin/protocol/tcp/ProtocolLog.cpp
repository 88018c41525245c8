#include "ProtocolLog.h"

#include <log4cplus/nullappender.h>

namespace ovrinio
{

log4cplus::Hierarchy& pluginLogHierarchy()
{
    static log4cplus::Hierarchy hierarchy;
    static const bool quietUntilConfigured = []
    {
        // Without an appender log4cplus complains on stderr; the plug-in's set-up adds real ones.
        hierarchy.getRoot().addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
        return true;
    }();
    (void)quietUntilConfigured;
    return hierarchy;
}

log4cplus::Logger protocolLogger()
{
    return pluginLogHierarchy().getInstance(LOG4CPLUS_TEXT("OvrinIO"));
}

} // namespace ovrinio
