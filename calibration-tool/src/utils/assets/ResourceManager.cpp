/*
 * Serves entries of an in-memory ZIP as streams, decoded images or extracted files. Sorting at
 * construction fixes the positions that index lookups use. Image requests by position resolve to a
 * name first, so both routes share one cache keyed by name.
 */
#include "utils/assets/ResourceManager.h"

#include "assets/AssetArchive.h"
#include "utils/app/AppConstants.h"
#include "utils/folders/AppFolders.h"
#include "utils/text/RegexMatch.h"

const void* embeddedAssetArchiveData()
{
    return assets::embeddedArchiveData();
}

std::size_t embeddedAssetArchiveSize()
{
    return assets::embeddedArchiveSize();
}

ResourceManager::ResourceManager(const void* archiveData, std::size_t archiveSize)
    : archiveStream(archiveData, archiveSize, false), archive(archiveStream)
{
    archive.sortEntriesByFilename();
}

// Delegating opens and sorts the archive before the body extracts from it.
ResourceManager::ResourceManager() : ResourceManager(embeddedAssetArchiveData(), embeddedAssetArchiveSize())
{
    // Runs under the singleton's creation lock, before the instance is published.
    const juce::String maker(appconstants::makerName);
    const auto calibrationPattern = "assets/miccalfiles/" + (maker.isEmpty() ? juce::String() : maker) + ".*";
    // The counts returned are ignored, so a failed extraction does not stop construction.
    extractTo(getAppFolder(AppFolder::micCalFiles), make_regex_matcher(calibrationPattern));
    extractTo(getAppFolder(AppFolder::html), make_regex_matcher("assets/html/.*"));
}

ResourceManager::~ResourceManager() = default;

std::unique_ptr<juce::InputStream> ResourceManager::createStreamForEntry(const juce::String& name) const
{
    auto candidate = name;
    for (;;)
    {
        const int index = archive.getIndexOfFileName(candidate);
        if (index >= 0)
            return std::unique_ptr<juce::InputStream>(archive.createStreamForEntry(index));

        const int suffix = candidate.lastIndexOf("_png");
        if (suffix < 0)
            return nullptr;
        // "a_png_png" is tried next as "a_png.png", then as "a.png.png". Each pass removes one
        // "_png", so the loop ends.
        candidate = candidate.replaceSection(suffix, 4, ".png");
    }
}

juce::Image ResourceManager::getImage(const juce::String& name)
{
    if (const auto cached = imageCache.find(name); cached != imageCache.end())
        return cached->second;

    const auto stream = createStreamForEntry(name);
    if (stream == nullptr)
        return {};

    auto image = juce::ImageFileFormat::loadFrom(*stream);
    // The key is the requested name, so "x_png" and "x.png" get separate cache entries even when
    // both reach the same file.
    imageCache.emplace(name, image);
    return image;
}

juce::Image ResourceManager::getImageByIndex(int position)
{
    return getImage(getEntryName(position));
}

juce::String ResourceManager::getEntryName(int position) const
{
    if (position < 0 || position >= archive.getNumEntries())
        return {};
    return archive.getEntry(position)->filename;
}

int ResourceManager::extractTo(const juce::File& targetFolder, const AssetMatcher& matcher)
{
    return extractAssets(archive, targetFolder, matcher);
}
