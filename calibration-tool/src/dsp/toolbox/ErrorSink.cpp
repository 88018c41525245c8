/*
 * Formats error lines into a stack buffer and passes them to one shared function pointer. The text
 * lives only for the duration of the call, so a sink that keeps it must copy it.
 */
#include "dsp/toolbox/ErrorSink.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace ovrintoolbox
{
namespace
{
void writeToStandardError(const char* message)
{
    std::fprintf(stderr, "%s\n", message);
}

std::atomic<ToolboxErrorSink> installedSink{&writeToStandardError};
} // namespace

void setToolboxErrorSink(ToolboxErrorSink sink)
{
    installedSink.store(sink != nullptr ? sink : &writeToStandardError);
}

void reportToolboxError(const char* format, ...)
{
    char text[1001];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    installedSink.load()(text);
}

} // namespace ovrintoolbox
