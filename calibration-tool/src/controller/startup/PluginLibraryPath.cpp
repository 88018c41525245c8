#include "controller/startup/PluginLibraryPath.h"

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
    path.resize(static_cast<std::size_t>(length));
    return path;
}
} // namespace

juce::StringArray findPluginLibraryFolders(const juce::File& pluginsFolder)
{
    auto libraries = pluginsFolder.findChildFiles(juce::File::findFiles, true, "*.so",
                                                  juce::File::FollowSymlinks::noCycles);
    std::sort(libraries.begin(), libraries.end(),
              [](const juce::File& a, const juce::File& b)
              { return a.getFullPathName() < b.getFullPathName(); });

    juce::StringArray folders;
    for (const auto& library : libraries)
        folders.addIfNotAlreadyThere(library.getFullPathName().upToLastOccurrenceOf("/", false, false));
    return folders;
}

std::optional<juce::String> libraryPathWithFolders(const juce::String& currentValue,
                                                   const juce::StringArray& folders)
{
    juce::StringArray entries;
    entries.addTokens(currentValue, ":", "");

    juce::StringArray missing;
    for (const auto& folder : folders)
        if (folder.isNotEmpty() && !entries.contains(folder) && !missing.contains(folder))
            missing.add(folder);

    if (missing.isEmpty())
        return std::nullopt;

    auto value = currentValue;
    if (value.isNotEmpty())
        value << ":";
    return value + missing.joinIntoString(":");
}

void restartWithPluginLibraryPathIfNeeded(const juce::File& pluginsFolder)
{
    const char* current = std::getenv(libraryPathVariable);
    const auto newValue = libraryPathWithFolders(current != nullptr ? juce::String(current) : juce::String(),
                                                 findPluginLibraryFolders(pluginsFolder));
    if (!newValue)
        return;

    // The log file is not open yet, so this entry reaches no file.
    LOG4CPLUS_TRACE(log4cplus::Logger::getRoot(), "Restarting with " << libraryPathVariable << " set");
    setenv(libraryPathVariable, newValue->toRawUTF8(), 1);

    auto executable = currentExecutablePath();
    if (executable.empty())
        return;

    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);

    char* const arguments[] = {executable.data(), nullptr};
    execv(executable.c_str(), arguments);
    // Only reached when execv failed: go on with the variable set for libraries loaded later.
}
} // namespace startup
