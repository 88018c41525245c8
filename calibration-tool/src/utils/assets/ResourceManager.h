#pragma once

#include "utils/assets/AssetExtraction.h"
#include "utils/singleton/OvrinSingleton.h"

#include <juce_graphics/juce_graphics.h>

#include <map>
#include <memory>

/** The asset archive linked into this program. */
const void* embeddedAssetArchiveData();
std::size_t embeddedAssetArchiveSize();

/**
    The application's asset archive: images, help pages, fonts, the language file and microphone
    calibration files, kept as one ZIP in the executable's read-only data and read in place.
    Entries are ordered by full name (code-point order); callers fetch images by that position
    (see the image layout in assets/img) or by name.

    The process-wide instance (getInstance, any thread) opens the archive linked into the program and,
    when it is created, copies the help pages and the edition maker's microphone calibration files
    into their application folders, replacing the files of the same name.
*/
class ResourceManager : public Ovrin::Singleton<ResourceManager>
{
public:
    /** Position of the English language file in the entry list. */
    static constexpr int englishLanguagePosition = 115;

    /** Opens an archive in memory, which must outlive this object. A buffer that is not a ZIP gives
        an archive without entries. Nothing is extracted. */
    ResourceManager(const void* archiveData, std::size_t archiveSize);
    virtual ~ResourceManager();

    /** A new stream on the decompressed entry of exactly this full name, or null. A name that is not
        found and contains "_png" is retried with its last "_png" replaced by ".png", repeatedly.
        Any thread; reads of the shared archive are serialised by the ZIP reader. */
    std::unique_ptr<juce::InputStream> createStreamForEntry(const juce::String& name) const;

    /** The decoded image of an entry, decoded once and then cached (also when it does not decode).
        An entry that does not exist gives the null image and is not cached. Message thread only. */
    juce::Image getImage(const juce::String& name);

    /** getImage of the entry at a position of the sorted entry list; positions outside the list give
        the null image. Message thread only. */
    juce::Image getImageByIndex(int position);

    /** The entry name at a position, or the empty text. */
    juce::String getEntryName(int position) const;

    int getNumEntries() const { return archive.getNumEntries(); }

    /** Copies matching entries into a folder (see extractAssets). */
    int extractTo(const juce::File& targetFolder, const AssetMatcher& matcher);

private:
    friend class Ovrin::Singleton<ResourceManager>;

    /** The linked-in archive, with the start-up extractions. */
    ResourceManager();

    juce::MemoryInputStream archiveStream;
    mutable juce::ZipFile archive;
    std::map<juce::String, juce::Image> imageCache;

    JUCE_DECLARE_NON_COPYABLE(ResourceManager)
};
