#pragma once

#include "model/OvrinDocument.h"

/** Loads a project file into a new document as the user's load does: the document's own load and,
    when it succeeds, the remarks of its stored FIIR filters worked out again
    (workOutStoredFiirRemarks), so that a loaded project tells of conversions as close as the device
    allows before its filters go out. The load's result. Any thread (the load job runs it on a worker). */
juce::Result loadProjectFile(ovrin::OvrinDocument& document, const juce::File& file,
                             ovrin::IProgressCallback* listener);
