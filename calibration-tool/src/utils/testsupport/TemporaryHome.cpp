/*
 * Switches HOME to a temporary folder and back, dropping the settings singleton on each side so
 * that an instance made under one HOME does not live on under the other.
 */
#include "utils/testsupport/TemporaryHome.h"

#include "utils/settings/SettingsManager.h"
#include "utils/testsupport/TemporaryFolder.h"

#include <cstdlib>

namespace testsupport
{
TemporaryHome::TemporaryHome()
    : folder(createTemporaryFolder("velumo-home")), hadHome(std::getenv("HOME") != nullptr)
{
    // hadHome keeps an unset HOME apart from an empty one.
    if (hadHome)
        previousHome = std::getenv("HOME");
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
