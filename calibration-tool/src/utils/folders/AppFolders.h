#pragma once

#include <juce_core/juce_core.h>

/** The application's folders on disk, by kind. The numbers are part of the callers' vocabulary. */
namespace AppFolder
{
enum Kind : unsigned
{
    root = 0,        ///< <user application data>/Application Support/Ovrin/OEM/<maker>
    filters = 1,     ///< root/Filters
    projects = 2,    ///< <user documents>/<maker>/Projects
    plugins = 3,     ///< root/Plugins
    micCalFiles = 4, ///< root/MicCalFiles
    logs = 5,        ///< root/Logs
    wav = 6,         ///< root/Wav (diagnostic dumps)
    targets = 7,     ///< root/Targets
    html = 8         ///< root/HTML (help pages)
};
} // namespace AppFolder

/** "Application Support/Ovrin", followed by "/OEM/" and the maker's name when there is one. */
juce::String getAppDataSubPath();

/** The root folder (kind 0), without creating it. Always in the current user's folders: the user
    application-data folder comes from HOME, so a test can run in a temporary home. */
juce::File getAppDataRoot();

/**
    Returns the folder of the given kind (see AppFolder::Kind), creating it with its parents when it
    does not exist. A failure to create is ignored: the path is returned all the same and the caller
    fails when it writes there. Kinds above 8 return the empty file and create nothing. Any thread.
*/
juce::File getAppFolder(unsigned kind);
