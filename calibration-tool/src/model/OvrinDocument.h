#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <atomic>

namespace ovrin
{
/**
    The project document: the one project of the application, shared by reference count and reached
    through OvrinFileManager::getDocument.

    Holds so far the project title and the unsaved-changes flag; the project's data and its file form
    come with the project-file support.
*/
class OvrinDocument : public juce::FileBasedDocument, public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<OvrinDocument>;

    OvrinDocument();
    ~OvrinDocument() override;

    /** The project title, also the document title. Any thread. */
    juce::String getDocumentTitle() override;
    /** Sets the title; marks the document modified when the title changed. */
    void setTitle(const juce::String& newTitle);

    /** True while there are changes that have not been saved. Any thread. */
    bool isModified() const { return modified.load(); }
    /** Plain assignment of the flag, used after a successful save and by the pages. */
    void setModified(bool isNowModified) { modified.store(isNowModified); }

    juce::File getLastDocumentOpened() override { return {}; }
    void setLastDocumentOpened(const juce::File&) override {}

protected:
    juce::Result loadDocument(const juce::File& file) override;
    juce::Result saveDocument(const juce::File& file) override;

private:
    juce::CriticalSection titleLock;
    juce::String title;
    std::atomic<bool> modified{false};

    JUCE_DECLARE_NON_COPYABLE(OvrinDocument)
};
} // namespace ovrin
