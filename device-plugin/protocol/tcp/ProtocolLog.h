#pragma once

#include <log4cplus/hierarchy.h>
#include <log4cplus/logger.h>

namespace ovrinio
{

/** The plug-in library's own logger hierarchy, separate from the host's root logger: configuring
    or releasing it never touches the host's appenders. The plug-in's logging set-up adds its
    appenders here. */
log4cplus::Hierarchy& pluginLogHierarchy();

/** The logger of the device protocols ("OvrinIO") inside that hierarchy. */
log4cplus::Logger protocolLogger();

} // namespace ovrinio
