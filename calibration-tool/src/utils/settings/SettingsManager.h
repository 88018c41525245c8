#pragma once

#include "utils/singleton/UtilitySingleton.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace SettingsManager
{
/**
    The application's one user settings file, "velumo.settings" in the root application folder.

    Held by utility::Singleton<SettingsManager::Props>. The file is an XML properties file that is
    written at once, synchronously and atomically, on the thread of every setValue or removeValue.
    Reads and writes of single values are safe from any thread (the properties file has its own lock).
*/
class Props
{
public:
    /** Sets the storage parameters; the file is opened by the first getUserSettings. */
    Props();
    ~Props();

    /** The user settings, opened on the first call. Any thread. Never null. A file that cannot be read
        (not XML, cut short, empty) is moved aside to getDamagedFile(), with a warning in the log, and
        the settings start from the defaults. */
    juce::PropertiesFile* getUserSettings();

    /** Where the settings live: the root application folder's "velumo.settings". */
    juce::File getSettingsFile() const { return settingsFile; }

    /** Where a settings file that could not be read is kept: "velumo.settings.damaged" beside it. */
    juce::File getDamagedFile() const
    {
        return settingsFile.getSiblingFile(settingsFile.getFileName() + ".damaged");
    }

    /** The storage parameters the file is opened with. */
    const juce::PropertiesFile::Options& getStorageParameters() const { return options; }

private:
    void keepDamagedFile();

    juce::PropertiesFile::Options options;
    juce::File settingsFile;
    juce::CriticalSection openLock;
    std::unique_ptr<juce::PropertiesFile> userSettings;

    JUCE_DECLARE_NON_COPYABLE(Props)
};

/** Shorthand for utility::Singleton<SettingsManager::Props>::getInstance()->getUserSettings(). */
juce::PropertiesFile& userSettings();
} // namespace SettingsManager
