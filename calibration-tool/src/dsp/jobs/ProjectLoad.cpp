#include "dsp/jobs/ProjectLoad.h"

#include "dsp/jobs/StoredFiirRemarks.h"

juce::Result loadProjectFile(ovrin::OvrinDocument& document, const juce::File& file,
                             ovrin::IProgressCallback* listener)
{
    auto result = document.loadDocument(file, listener);
    // The file keeps the filters, not what their conversion found.
    if (result.wasOk())
        workOutStoredFiirRemarks(document);
    return result;
}
