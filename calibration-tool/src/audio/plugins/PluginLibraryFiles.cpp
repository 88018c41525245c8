#include "audio/plugins/PluginLibraryFiles.h"

juce::StringArray findPluginLibraries(const juce::File& folder)
{
    juce::StringArray paths;
    if (!folder.isDirectory())
        return paths;

    // The wildcard of the directory iterator follows the file system's letter case, so every file is
    // listed and the ending compared here.
    for (const auto& entry : juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFiles,
                                                           juce::File::FollowSymlinks::noCycles))
    {
        const auto file = entry.getFile();
        if (file.getFileName().endsWithIgnoreCase(pluginLibraryExtension))
            paths.add(file.getFullPathName());
    }
    return paths;
}
