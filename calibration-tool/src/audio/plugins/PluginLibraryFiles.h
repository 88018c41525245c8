#pragma once

#include <juce_core/juce_core.h>

/** The file ending of device plug-in libraries, compared without regard to case. */
inline constexpr const char* pluginLibraryExtension = ".so";

/**
    The full paths of all files under folder, at any depth, whose names end in ".so" in any letter
    case, in the order the directory listing returns them. Symbolic links to folders are followed, but
    never round a cycle. A missing folder gives an empty list. Any thread.

    Used by the plug-in folder search and by the start-up's library path.
*/
juce::StringArray findPluginLibraries(const juce::File& folder);
