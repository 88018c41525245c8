// The project file: loading and saving the document.
#include "model/OvrinDocument.h"

namespace ovrin
{
juce::Result OvrinDocument::loadDocument(const juce::File& file)
{
    return loadDocument(file, nullptr);
}

juce::Result OvrinDocument::saveDocument(const juce::File& file)
{
    return saveDocument(file, nullptr);
}

juce::Result OvrinDocument::loadDocument(const juce::File& file, IProgressCallback*)
{
    return juce::Result::fail("Project files cannot be read yet: " + file.getFullPathName());
}

juce::Result OvrinDocument::saveDocument(const juce::File& file, IProgressCallback*)
{
    return juce::Result::fail("Project files cannot be written yet: " + file.getFullPathName());
}
} // namespace ovrin
