#include "utils/testsupport/TemporaryHome.h"

#include "utils/settings/SettingsManager.h"

#include <cstdlib>

namespace testsupport
{
TemporaryHome::TemporaryHome()
    : folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                 .getNonexistentChildFile("velumo-home", "", false)),
      hadHome(std::getenv("HOME") != nullptr)
{
    if (hadHome)
        previousHome = std::getenv("HOME");
    folder.createDirectory();
    setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
    unsetenv("XDG_CONFIG_HOME");
    utility::Singleton<SettingsManager::Props>::deleteInstance();
}

TemporaryHome::~TemporaryHome()
{
    utility::Singleton<SettingsManager::Props>::deleteInstance();
    if (hadHome)
        setenv("HOME", previousHome.toRawUTF8(), 1);
    else
        unsetenv("HOME");
    folder.deleteRecursively();
}
} // namespace testsupport
