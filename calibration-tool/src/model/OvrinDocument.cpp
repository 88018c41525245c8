#include "model/OvrinDocument.h"

#include "utils/app/AppConstants.h"

namespace ovrin
{
OvrinDocument::OvrinDocument()
    : juce::FileBasedDocument("oprj", "*.oprj", "Choose file to open...", "Save file as..."),
      title(appconstants::defaultProjectTitle)
{
}

OvrinDocument::~OvrinDocument() = default;

juce::String OvrinDocument::getDocumentTitle()
{
    const juce::ScopedLock sl(titleLock);
    return title;
}

void OvrinDocument::setTitle(const juce::String& newTitle)
{
    const juce::ScopedLock sl(titleLock);
    if (newTitle != title)
    {
        title = newTitle;
        modified = true;
    }
}

juce::Result OvrinDocument::loadDocument(const juce::File& file)
{
    return juce::Result::fail("Project files cannot be read yet: " + file.getFullPathName());
}

juce::Result OvrinDocument::saveDocument(const juce::File& file)
{
    return juce::Result::fail("Project files cannot be written yet: " + file.getFullPathName());
}
} // namespace ovrin
