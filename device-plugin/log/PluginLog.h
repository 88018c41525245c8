#pragma once

#include "logging/LogFileLimits.h"

#include <log4cplus/hierarchy.h>
#include <log4cplus/logger.h>

#include <string>

namespace ovrinio
{

/** The plug-in library's own logger hierarchy, separate from the host's: configuring or releasing
    it never touches the host's root logger or its appenders. */
log4cplus::Hierarchy& pluginLogHierarchy();

/** The root logger of that hierarchy: the plug-in object and the discovery log here. */
log4cplus::Logger pluginLogger();

/** The logger of the device protocols ("OvrinIO") inside that hierarchy. */
log4cplus::Logger protocolLogger();

/** Directs the hierarchy to a monthly rolling file at `path` (absolute, UTF-8), creating its folder,
    with `level` as the log4cplus level of the root (negative: level unchanged). The file rolls over
    also at limits' size, and only limits' number of old files is kept (MonthlyLogAppender), so the
    log's room on disk is bounded. Replaces the file of an earlier call, so lines are never written
    twice. False, with nothing changed, when the folder cannot be made. */
bool setPluginLogFile(const std::string& path, int level, LogFileLimits limits = {});

/** Ends the log file set up by setPluginLogFile; the hierarchy logs nowhere afterwards. */
void removePluginLogFile();

} // namespace ovrinio
