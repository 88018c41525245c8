// Starts like the application does: prints the library path it was started with, then restarts itself
// when a plug-in folder is missing from it, and names the folders it had to leave out. The plug-ins folder
// comes from VELUMO_PROBE_PLUGINS, as a restart passes no arguments. VELUMO_PROBE_STARTS counts the starts
// and stops a restart loop.

#include "controller/startup/PluginLibraryPath.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main()
{
    const char* starts = std::getenv("VELUMO_PROBE_STARTS");
    const int start = (starts != nullptr ? std::atoi(starts) : 0) + 1;
    setenv("VELUMO_PROBE_STARTS", std::to_string(start).c_str(), 1);

    const char* path = std::getenv("LD_LIBRARY_PATH");
    std::printf("start %d LD_LIBRARY_PATH=%s\n", start, path != nullptr ? path : "<unset>");
    std::fflush(stdout);
    if (start > 3)
        return 3;

    const char* plugins = std::getenv("VELUMO_PROBE_PLUGINS");
    const auto unusable =
        startup::restartWithPluginLibraryPathIfNeeded(juce::File(plugins != nullptr ? plugins : ""));
    for (const auto& folder : unusable)
        std::printf("left out %s\n", folder.toRawUTF8());
    std::printf("continuing\n");
    return 0;
}
