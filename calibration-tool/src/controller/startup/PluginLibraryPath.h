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

/** Folders below the plug-ins folder (at any depth) that hold a "*.so" file, each once, in the order
    of their files' full paths. */
juce::StringArray findPluginLibraryFolders(const juce::File& pluginsFolder);

/**
    The value the library path needs so that every given folder is one of its entries, or nothing when
    it has them all already. Entries are compared whole (the value split at ":"), so a folder whose
    path merely contains another's is not taken for it. Missing folders are appended in order.
*/
std::optional<juce::String> libraryPathWithFolders(const juce::String& currentValue,
                                                   const juce::StringArray& folders);

/**
    When a plug-in folder is missing from LD_LIBRARY_PATH: sets the variable and replaces the process
    with a fresh start of the same executable (no arguments). Returns when nothing was missing, or when
    the replacement failed, in which case start-up goes on with the variable set. Message thread.
*/
void restartWithPluginLibraryPathIfNeeded(const juce::File& pluginsFolder);
} // namespace startup
