#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class ExportMatrixListBox;
class ExportFilterSetComponent;

/** The trash can of the export page: a filter set of a slot dropped on it is discarded from the
    device after the user confirms. Message thread. */
class ExportTrashCanComponent : public juce::Component, public juce::DragAndDropTarget
{
public:
    /** A trash can for the sets of matrix (not owned; the page replaces both together). */
    explicit ExportTrashCanComponent(ExportMatrixListBox* matrix);

    /** Asks whether to discard the set of box and, when confirmed, queues its discard on the DSP
        pool. Refused with the "Device occupied" box while the matrix is busy. Either may be deleted
        while the confirmation shows; nothing is queued then. */
    static void discardFilterSet(ExportMatrixListBox* matrix, ExportFilterSetComponent* box);

    /** The confirmation question for a set of that name in slot, on a device with slots slots. */
    static juce::String confirmationText(unsigned int slots, const juce::String& setName, int slot);

    bool isHighlighted() const noexcept { return highlighted; }

    void paint(juce::Graphics& g) override;
    bool isInterestedInDragSource(const SourceDetails& details) override;
    void itemDragEnter(const SourceDetails& details) override;
    void itemDragExit(const SourceDetails& details) override;
    void itemDropped(const SourceDetails& details) override;

private:
    ExportMatrixListBox* const matrix;
    juce::Image image;
    bool highlighted = false;
};
