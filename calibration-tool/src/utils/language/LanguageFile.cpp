#include "utils/language/LanguageFile.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace
{
juce::String entryNameFor(const juce::String& name)
{
    return "assets/languages/" + name.toLowerCase() + ".txt";
}

/** Where the application's assets are found until they are built into the executable: an "assets"
    folder beside the executable. */
juce::File defaultAssetRoot()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
}
} // namespace

juce::String systemLanguageName()
{
    for (const auto* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
    {
        const juce::String value(juce::SystemStats::getEnvironmentVariable(variable, {}));
        if (value.isEmpty())
            continue;

        // language[_territory][.codeset][@modifier]; "C" and "POSIX" name no language.
        const auto locale =
            value.upToFirstOccurrenceOf(".", false, false).upToFirstOccurrenceOf("@", false, false);
        if (locale == "C" || locale == "POSIX")
            break;
        const auto language = locale.upToFirstOccurrenceOf("_", false, false);
        const auto country = locale.fromFirstOccurrenceOf("_", false, false);
        if (language.isNotEmpty() && country.isNotEmpty())
            return language + "_" + country;
        break;
    }
    return "en_US";
}

AssetEntryOpener assetFolderOpener(const juce::File& folderHoldingAssets)
{
    return [folderHoldingAssets](const juce::String& entryName) -> std::unique_ptr<juce::InputStream>
    {
        const auto file = folderHoldingAssets.getChildFile(entryName);
        if (!file.existsAsFile())
            return nullptr;
        auto stream = std::make_unique<juce::FileInputStream>(file);
        return stream->openedOk() ? std::move(stream) : nullptr;
    };
}

void loadLanguageFile(const juce::String& name)
{
    loadLanguageFile(name, assetFolderOpener(defaultAssetRoot()));
}

void loadLanguageFile(const juce::String& name, const AssetEntryOpener& openEntry)
{
    const auto logger = log4cplus::Logger::getRoot();
    const auto entryName = entryNameFor(name);

    auto stream = openEntry(entryName);
    if (stream == nullptr && entryName != englishLanguageEntry)
    {
        LOG4CPLUS_WARN(logger, "Language file '" << entryName.toStdString() << "' not found, using '"
                                                 << englishLanguageEntry << "'");
        stream = openEntry(englishLanguageEntry);
    }

    if (stream == nullptr)
    {
        LOG4CPLUS_ERROR(logger, "No language file found; texts are shown untranslated");
        return;
    }

    // readEntireStreamAsString skips a byte-order mark.
    const auto text = stream->readEntireStreamAsString();
    juce::LocalisedStrings::setCurrentMappings(new juce::LocalisedStrings(text, true));
}
