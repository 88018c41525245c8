#pragma once

#include "model/records/ChannelFilters.h"

#include <juce_core/juce_core.h>

namespace ovrin
{
/** The text form of a FIIR filter kept in the project file: JUCE's MemoryBlock base-64 text of
    {uint32 tap count T, uint32 section count S, T float taps, S × (a1, a2, b0, b1)}, little-endian.
    The empty text for a null or invalid object and for one without taps and sections. Any thread. */
juce::String fiirToText(const FiirFilterState* filter);

/** A new FIIR object (one reference, for the caller) built from fiirToText's form, or null for the
    empty text, text that is not that form (bad count prefix, a block shorter than its counts say)
    and a failure of the object's own set-up. Only the bytes the counts need are read: bytes after
    them are ignored. Counts are checked against the text's length before anything is allocated. */
FiirFilterState* fiirFromText(const juce::String& text);
} // namespace ovrin
