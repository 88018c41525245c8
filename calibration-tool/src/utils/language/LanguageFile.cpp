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
