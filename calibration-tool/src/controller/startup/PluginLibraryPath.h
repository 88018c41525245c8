#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/**
    Device plug-in libraries find the shared libraries they depend on through LD_LIBRARY_PATH, which
    the dynamic loader reads only when a process starts. So at start-up the application adds every
    folder under "Plugins" that holds a "*.so" file to the variable and starts itself once more.
*/
namespace startup
{
/** The variable the plug-in folders are added to. */
inline constexpr const char* libraryPathVariable = "LD_LIBRARY_PATH";

/** Set in the environment of the restarted process only: it has been restarted once already and must
    not restart again, whatever the library path holds. The restarted process removes it at once. */
inline constexpr const char* restartMarkerVariable = "VELUMO_LIBRARY_PATH_RESTARTED";

/** Folders below the plug-ins folder (at any depth) that hold a plug-in library ("*.so" in any
    letter case), each once, in the order of their files' full paths. */
juce::StringArray findPluginLibraryFolders(const juce::File& pluginsFolder);

/** True when the folder can be an entry of the library path: its path holds no ":", the variable's
    separator. */
bool canBeLibraryPathEntry(const juce::String& folder);

/**
    The value the library path needs so that every given folder that can be an entry is one, or
    nothing when it has them all already. Entries are compared whole (the value split at ":"), so a
    folder whose path merely contains another's is not taken for it. Missing folders are appended in
    order; folders whose path holds ":" are left out.
*/
std::optional<juce::String> libraryPathWithFolders(const juce::String& currentValue,
                                                   const juce::StringArray& folders);

/**
    When a plug-in folder is missing from LD_LIBRARY_PATH: sets the variable and replaces the process
    with a fresh start of the same executable (no arguments), marked so that it does not restart again.
    Returns when nothing was missing, when this process is the restarted one, or when the replacement
    failed, in which case start-up goes on with the variable set.

    Returns the plug-in folders that cannot be added because their path holds ":" (each is also logged
    at WARN; the log file is not open yet, so the caller logs them again once it is). Message thread.
*/
juce::StringArray restartWithPluginLibraryPathIfNeeded(const juce::File& pluginsFolder);
} // namespace startup
