#pragma once

// The three functions a plug-in library exports under plain C names. The host finds them with
// dlsym by the names below; only GetVersionedPluginObject is required.

#include <velumo_io/Plugin.h>

#if defined(__GNUC__)
#define VELUMO_PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define VELUMO_PLUGIN_EXPORT
#endif

extern "C"
{
    /** A new plug-in object implementing interface `version`, or null when the library does not
        implement that version. */
    VELUMO_PLUGIN_EXPORT velumo_io::Plugin* GetVersionedPluginObject(unsigned long version);

    /** Destroys a plug-in object returned by GetVersionedPluginObject, with all its devices. */
    VELUMO_PLUGIN_EXPORT void ReleaseVersionedPluginObject(velumo_io::Plugin* plugin);

    /** Directs the library's log to `path` (UTF-8, `length` bytes; negative: zero-terminated) at
        the log4cplus level `level` (0 TRACE ... 60000 OFF, -1 not set). Optional. */
    VELUMO_PLUGIN_EXPORT void SetLogPath(const char* path, int length, int level);
}

namespace velumo_io
{

using GetVersionedPluginObjectFunction = Plugin* (*)(unsigned long version);
using ReleaseVersionedPluginObjectFunction = void (*)(Plugin* plugin);
using SetLogPathFunction = void (*)(const char* path, int length, int level);

inline constexpr const char* kGetVersionedPluginObjectName = "GetVersionedPluginObject";
inline constexpr const char* kReleaseVersionedPluginObjectName = "ReleaseVersionedPluginObject";
inline constexpr const char* kSetLogPathName = "SetLogPath";

/** log4cplus level numbers as SetLogPath takes them. */
enum LogLevel : int
{
    LogLevel_kNotSet = -1,
    LogLevel_kTrace = 0,
    LogLevel_kDebug = 10000,
    LogLevel_kInfo = 20000,
    LogLevel_kWarn = 30000,
    LogLevel_kError = 40000,
    LogLevel_kFatal = 50000,
    LogLevel_kOff = 60000,
};

} // namespace velumo_io
