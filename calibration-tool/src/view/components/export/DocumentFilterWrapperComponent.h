#pragma once

#include "model/OvrinDocument.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The project's filter-set square on the export page: the user drags it onto a slot of the matrix
    to export the project's filters ("FilterIn", or "FilterIn Shift" when the drag starts with Shift
    held, which places the project's channels at the row under the pointer). Message thread. */
class DocumentFilterWrapperComponent : public juce::Component, public juce::DragAndDropContainer
{
public:
    /** Holds the document for as long as the square exists. */
    explicit DocumentFilterWrapperComponent(ovrin::OvrinDocument::Ptr document);

    /** The document's title: the name the exported set gets. */
    juce::String getDocumentTitle() const;
    bool isHovered() const noexcept { return hover; }

    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

private:
    ovrin::OvrinDocument::Ptr document;
    bool hover = false;
};
