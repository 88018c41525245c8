#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Decides by full entry name whether an archive entry is copied; an empty matcher copies all. */
using AssetMatcher = std::function<bool(const juce::String& entryName)>;

/**
    Copies the matching entries of the archive (in its entry order) into targetFolder under their bare
    file names (the archive's sub-folders are flattened), replacing files of the same name. Empty
    entries are skipped. Each file is written to a temporary file beside it and then renamed, so a
    failed copy never leaves a partial file; the first file that cannot be written ends the extraction.
    The target folder is created when missing; when that fails nothing is copied.
    @returns the number of files written. Any thread.
*/
int extractAssets(juce::ZipFile& archive, const juce::File& targetFolder, const AssetMatcher& matcher);
