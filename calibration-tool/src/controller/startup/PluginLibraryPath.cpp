/*
 * Makes the plug-in folders known to the dynamic loader by restarting the program at most once.
 * The folders found on disk are compared with the variable's current value; only when some are
 * missing is the environment changed and the process replaced. An environment marker carries the
 * fact of the restart into the new process image, since nothing in memory survives. Every way of
 * returning hands back the folders that could not be added.
 */
#include "controller/startup/PluginLibraryPath.h"

#include "audio/plugins/PluginLibraryFiles.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

namespace startup
{
namespace
{
/** The running executable's full path, as the kernel knows it (independent of argv[0] and PATH). */
std::string currentExecutablePath()
{
    std::string path(4096, '\0');
    const auto length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0)
        return {};
    // readlink writes no terminating zero and returns the length, so the buffer is cut to it.
    path.resize(static_cast<std::size_t>(length));
    return path;
}
} // namespace

juce::StringArray findPluginLibraryFolders(const juce::File& pluginsFolder)
{
    auto libraries = findPluginLibraries(pluginsFolder);
    // Sorted so that the same folders give the same value, whatever order the search returns them
    // in.
    std::sort(libraries.begin(), libraries.end(),
              [](const juce::String& a, const juce::String& b) { return a < b; });

    juce::StringArray folders;
    for (const auto& library : libraries)
        folders.addIfNotAlreadyThere(library.upToLastOccurrenceOf("/", false, false));
    return folders;
}

bool canBeLibraryPathEntry(const juce::String& folder)
{
    return !folder.containsChar(':');
}

std::optional<juce::String> libraryPathWithFolders(const juce::String& currentValue,
                                                   const juce::StringArray& folders)
{
    // With "/a:/b/c" as the value and the folders "/b" and "/d", both are missing, as "/b" equals
    // no whole entry; the result is "/a:/b/c:/b:/d".
    juce::StringArray entries;
    entries.addTokens(currentValue, ":", "");

    juce::StringArray missing;
    for (const auto& folder : folders)
        if (folder.isNotEmpty() && canBeLibraryPathEntry(folder) && !entries.contains(folder) &&
            !missing.contains(folder))
            missing.add(folder);

    if (missing.isEmpty())
        return std::nullopt;

    auto value = currentValue;
    // No separator after an empty value: the loader reads an empty entry as the current directory.
    if (value.isNotEmpty())
        value << ":";
    return value + missing.joinIntoString(":");
}

juce::StringArray restartWithPluginLibraryPathIfNeeded(const juce::File& pluginsFolder)
{
    const auto folders = findPluginLibraryFolders(pluginsFolder);
    // Gathered before the marker is checked, so that the restarted process can report these
    // folders too.
    juce::StringArray unusable;
    for (const auto& folder : folders)
    {
        if (canBeLibraryPathEntry(folder))
            continue;
        unusable.add(folder);
        LOG4CPLUS_WARN(log4cplus::Logger::getRoot(), "Plugin folder '"
                                                         << folder.toStdString() << "' is left out of "
                                                         << libraryPathVariable << ": its path contains ':'");
    }

    // One restart at most: whatever the restarted process finds, it goes on.
    if (std::getenv(restartMarkerVariable) != nullptr)
    {
        // Removed so that programs started from here do not inherit it.
        unsetenv(restartMarkerVariable);
        return unusable;
    }

    const char* current = std::getenv(libraryPathVariable);
    const auto newValue =
        libraryPathWithFolders(current != nullptr ? juce::String(current) : juce::String(), folders);
    if (!newValue)
        return unusable;

    // The log file is not open yet, so this entry reaches no file.
    LOG4CPLUS_TRACE(log4cplus::Logger::getRoot(), "Restarting with " << libraryPathVariable << " set");
    setenv(libraryPathVariable, newValue->toRawUTF8(), 1);

    auto executable = currentExecutablePath();
    if (executable.empty())
        return unusable;

    // execv replaces the process without running exit handlers, so output still in the buffers
    // would be lost.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);

    setenv(restartMarkerVariable, "1", 1);
    // The argument list must end with a null pointer; the path itself serves as argv[0].
    char* const arguments[] = {executable.data(), nullptr};
    execv(executable.c_str(), arguments);
    // Only reached when execv failed: go on with the variable set for libraries loaded later.
    unsetenv(restartMarkerVariable);
    return unusable;
}
} // namespace startup
