#pragma once

#include "model/ProjectSnapshot.h"
#include "streams/IProgressCallback.h"

#include <juce_core/juce_core.h>

#include <functional>

/**
    The project file: a boost XML archive of the document (element "Document"), compressed as a zlib
    stream; a file that begins with "<?xml" is read as plain XML. Worker threads; one call at a time per
    snapshot. Failures come back as results with the text shown to the user:
    "File not found : '<path>'", "Load error : <reason>", "Save error : <reason>",
    "Load error : Loading was cancelled", "Save error : Saving was cancelled".
*/
namespace ovrin::projectfile
{
/** Reads a project from a stream positioned anywhere (it is read from position 0). Before the
    archive is parsed, a first pass over the text checks every collection count and vector size
    against the text that follows it, so nothing read from the file allocates more than the file
    can hold, that the text is a project, that it is not longer than any project can be nor than
    the compressed file read so far can give (a project's data does not compress 64 times), and that
    no run of text, tag or attribute value in it is longer than any the application writes (the
    archive reader holds each whole).
    progressTotal is the divisor of the reported fractions (the file's length); the first pass
    reports the first half of the progress and honours a cancellation. */
juce::Result readProject(juce::InputStream& source, int64_t progressTotal, ProjectSnapshot& snapshot,
                         IProgressCallback* listener);

/** Writes the archive of the snapshot, compressed, to the sink; with a listener, the total is
    counted first so that fractions reach 1.0 at the end. Each shared record becomes text under the
    snapshot's record lock; compression and the sink run outside that lock, so a slow sink does not
    hold up the threads that read the document. A write the sink refuses fails the result; whether
    the bytes reached the disk is for the owner of the sink to check. */
juce::Result writeProject(const ProjectSnapshot& snapshot, juce::OutputStream& sink,
                          IProgressCallback* listener);

/** Saves the snapshot atomically: a temporary file beside the target, flushed and synced, renamed
    onto the target, then the folder synced. Any failure or a cancellation leaves the old file as it
    was and removes the temporary file. */
juce::Result saveProject(const ProjectSnapshot& snapshot, const juce::File& target,
                         IProgressCallback* listener);

/** Test seam: the longest project text a load accepts, in bytes; 0 restores the default
    (ProjectTextScanner::maxTextLength). */
void setTextLengthLimit(uint64_t bytes);

/** Test seam: runs after the temporary file is complete and before it replaces the target. */
void setBeforeReplaceHook(std::function<void(const juce::File& temporary)> hook);
} // namespace ovrin::projectfile
