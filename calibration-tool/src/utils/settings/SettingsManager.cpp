#include "utils/settings/SettingsManager.h"

#include "utils/app/AppConstants.h"
#include "utils/folders/AppFolders.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace SettingsManager
{
namespace
{
juce::PropertiesFile::Options makeStorageParameters()
{
    juce::PropertiesFile::Options o;
    o.applicationName = appconstants::shortName;
    o.filenameSuffix = "settings";

    juce::String folder(appconstants::makerFolderName);
    const juce::String maker(appconstants::makerName);
    if (maker.isNotEmpty())
        folder << "/OEM/" << maker;
    o.folderName = folder;

    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    o.millisecondsBeforeSaving = 0; // every change writes the whole file at once
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.processLock = nullptr;
    return o;
}
} // namespace

Props::Props()
    : options(makeStorageParameters()),
      // The file sits in the root application folder rather than where the options alone would put it.
      settingsFile(getAppDataRoot().getChildFile(options.applicationName + "." + options.filenameSuffix))
{
}

Props::~Props() = default;

juce::PropertiesFile* Props::getUserSettings()
{
    const juce::ScopedLock sl(openLock);
    if (userSettings == nullptr)
    {
        userSettings = std::make_unique<juce::PropertiesFile>(settingsFile, options);
        if (!userSettings->isValidFile())
            keepDamagedFile();
    }
    return userSettings.get();
}

void Props::keepDamagedFile()
{
    // The next change would overwrite the file with the defaults and lose whatever it still holds.
    const auto damaged = getDamagedFile();
    const bool kept = settingsFile.moveFileTo(damaged);
    LOG4CPLUS_WARN(log4cplus::Logger::getRoot(),
                   "Settings file '" << settingsFile.getFullPathName().toStdString() << "' cannot be read; "
                                     << (kept ? "kept as '" + damaged.getFullPathName().toStdString() + "'"
                                              : std::string("it could not be kept aside"))
                                     << ", going on with the default settings");
}

juce::PropertiesFile& userSettings()
{
    return *utility::Singleton<Props>::getInstance()->getUserSettings();
}
} // namespace SettingsManager
