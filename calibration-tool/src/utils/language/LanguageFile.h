#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

/** Opens an entry of the application's assets by its name ("assets/languages/en_us_generated.txt"),
    or returns null when there is no such entry. */
using AssetEntryOpener = std::function<std::unique_ptr<juce::InputStream>(const juce::String& entryName)>;

/** The language file that serves when the requested one is missing. */
inline constexpr const char* englishLanguageEntry = "assets/languages/en_us_generated.txt";

/**
    Loads the language file "assets/languages/" + lower-case name + ".txt" (JUCE's localisation format)
    from the asset archive (ResourceManager, created and extracted on first use) and installs it as the table
   juce::translate uses. A missing file falls back to the English file; if that is missing too, the current
   table stays and texts show as their keys. Both cases are logged. Message thread, at start-up.
*/
void loadLanguageFile(const juce::String& name);

/** The same, reading the entries through the given opener. */
void loadLanguageFile(const juce::String& name, const AssetEntryOpener& openEntry);

/** The system locale as language code, "_" and country code (for example "en_US"), from the first of
    LC_ALL, LC_MESSAGES and LANG that is set; "en_US" when none names a language. */
juce::String systemLanguageName();

/** The entries as files below the folder that holds the "assets" folder. */
AssetEntryOpener assetFolderOpener(const juce::File& folderHoldingAssets);
