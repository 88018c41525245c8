/*
 * Unpacks chosen archive entries into one flat folder. The loop filters entries and derives bare
 * names, then hands each to a helper that goes through a temporary file. The count returned covers
 * completed files only, so it stays correct when a write fails midway.
 */
#include "utils/assets/AssetExtraction.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace
{
bool copyEntry(juce::ZipFile& archive, int index, const juce::File& target)
{
    std::unique_ptr<juce::InputStream> source(archive.createStreamForEntry(index));
    if (source == nullptr)
        return false;

    // If a later step returns early, the destructor deletes the temporary file and the target
    // keeps its old content.
    juce::TemporaryFile temporary(target, juce::TemporaryFile::useHiddenFile);
    {
        // The inner scope closes the stream before the rename, which can fail on an open file.
        juce::FileOutputStream out(temporary.getFile(), 32768);
        if (out.failedToOpen())
            return false;
        const auto expected = archive.getEntry(index)->uncompressedSize;
        // -1 copies to the end of the entry; a differing byte count means the entry was cut short.
        if (out.writeFromInputStream(*source, -1) != expected)
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
}
} // namespace

int extractAssets(juce::ZipFile& archive, const juce::File& targetFolder, const AssetMatcher& matcher)
{
    const auto logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("velumo.assets"));
    if (targetFolder.getFullPathName().isEmpty())
        return 0;
    if (!targetFolder.isDirectory() && !targetFolder.createDirectory())
    {
        LOG4CPLUS_WARN(logger, "Cannot create " << targetFolder.getFullPathName().toStdString());
        return 0;
    }

    int written = 0;
    for (int index = 0; index < archive.getNumEntries(); ++index)
    {
        const auto* entry = archive.getEntry(index);
        if (entry->uncompressedSize == 0 || (matcher && !matcher(entry->filename)))
            continue;

        // "assets/html/a.png" becomes "a.png"; a folder entry ending in "/" becomes empty and is
        // skipped.
        const auto fileName = entry->filename.fromLastOccurrenceOf("/", false, false);
        if (fileName.isEmpty() || fileName == "." || fileName == "..")
            continue;

        const auto target = targetFolder.getChildFile(fileName);
        if (!copyEntry(archive, index, target))
        {
            LOG4CPLUS_WARN(logger, "Cannot write " << target.getFullPathName().toStdString()
                                                   << "; the remaining assets are not extracted");
            break;
        }
        ++written;
    }
    return written;
}
