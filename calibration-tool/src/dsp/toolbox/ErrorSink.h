#pragma once

namespace ovrintoolbox
{

/** Receives the toolbox's error lines (already formatted, no trailing newline). The application
    installs its logger here at start-up; until then the lines go to standard error. */
using ToolboxErrorSink = void (*)(const char* message);

/** Installs the sink (null restores the default). Call it before kernels run on other threads. */
void setToolboxErrorSink(ToolboxErrorSink sink);

/** Formats a printf-style line of at most 1000 characters and hands it to the installed sink. */
void reportToolboxError(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace ovrintoolbox
