#include "utils/language/LanguageFile.h"

#include "utils/assets/ResourceManager.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace
{
juce::String entryNameFor(const juce::String& name)
{
    return "assets/languages/" + name.toLowerCase() + ".txt";
}

/** The entries of the archive linked into the program. The English file is found by its position,
    so a fallback never depends on the name of the file asked for. */
AssetEntryOpener embeddedArchiveOpener()
{
    return [](const juce::String& entryName) -> std::unique_ptr<juce::InputStream>
    {
        auto* archive = ResourceManager::getInstance();
        if (entryName == englishLanguageEntry)
            return archive->createStreamForEntry(
                archive->getEntryName(ResourceManager::englishLanguagePosition));
        return archive->createStreamForEntry(entryName);
    };
}
/** The position of the next double quote at or after start that no backslash escapes, or -1. */
int findUnescapedQuote(const juce::String& line, int start)
{
    juce::juce_wchar previous = 0;
    for (int i = start; i < line.length(); ++i)
    {
        const auto c = line[i];
        if (c == '"' && previous != '\\')
            return i;
        previous = c;
    }
    return -1;
}

/** The text without translation lines that lack one of their four quotes. JUCE's parser reads
    past the end of such a line, so they are dropped here; every other line stays as it is. */
juce::String withoutIncompleteTranslationLines(const juce::String& text)
{
    juce::StringArray lines;
    lines.addLines(text);
    juce::StringArray kept;
    for (const auto& line : lines)
    {
        const auto trimmed = line.trim();
        if (trimmed.startsWithChar('"'))
        {
            const auto keyEnd = findUnescapedQuote(trimmed, 1);
            const auto textStart = keyEnd < 0 ? -1 : findUnescapedQuote(trimmed, keyEnd + 1);
            if (textStart < 0 || findUnescapedQuote(trimmed, textStart + 1) < 0)
                continue;
        }
        kept.add(line);
    }
    return kept.joinIntoString("\n");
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
    loadLanguageFile(name, embeddedArchiveOpener());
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
    juce::LocalisedStrings::setCurrentMappings(
        new juce::LocalisedStrings(withoutIncompleteTranslationLines(text), true));
}
