/*
 * Turns a filter set dragged out of a slot cell into a confirmed discard on the DSP pool. The drag
 * callbacks keep the highlight flag, and a drop passes the matrix and the dragged cell to the
 * static discardFilterSet. That function asks the user, checks matrix and device again, locks the
 * page's controls and listing, and queues a FilterDeleteJob. The job answers through the receiver
 * made by the matrix, not through the trash can.
 */
#include "view/components/export/ExportTrashCanComponent.h"

#include "dsp/jobs/DspJobManager.h"
#include "utils/alerts/AlertFromAnyThread.h"
#include "utils/assets/ResourceManager.h"
#include "utils/plugins/PluginCall.h"
#include "view/components/export/ExportMatrixListBox.h"

ExportTrashCanComponent::ExportTrashCanComponent(ExportMatrixListBox* slotMatrix)
    : matrix(slotMatrix), image(ResourceManager::getInstance()->getImage("assets/img/trashcan_full.png"))
{
    if (image.isValid())
        setSize(image.getWidth(), image.getHeight());
}

void ExportTrashCanComponent::paint(juce::Graphics& g)
{
    if (highlighted)
    {
        g.setColour(juce::Colour(0xff808080).withAlpha((juce::uint8)0x54));
        g.fillRoundedRectangle(5.0f, 5.0f, (float)getWidth() - 10.0f, (float)getHeight() - 10.0f, 10.0f);
    }
    if (image.isValid())
    {
        // Images are drawn with the opacity of the current colour, which the highlight has just
        // lowered to 0x54 of 255, about a third.
        g.setOpacity(1.0f);
        g.drawImageAt(image, 0, 0);
    }
}

bool ExportTrashCanComponent::isInterestedInDragSource(const SourceDetails& details)
{
    return details.description.toString() == "FilterOut";
}

void ExportTrashCanComponent::itemDragEnter(const SourceDetails&)
{
    highlighted = true;
    repaint();
}

void ExportTrashCanComponent::itemDragExit(const SourceDetails&)
{
    highlighted = false;
    repaint();
}

void ExportTrashCanComponent::itemDropped(const SourceDetails& details)
{
    // JUCE sends no itemDragExit after a drop, so the highlight ends here, before the question's
    // modal loop starts.
    highlighted = false;
    repaint();
    if (auto* box = dynamic_cast<ExportFilterSetComponent*>(details.sourceComponent.get()))
        discardFilterSet(matrix, box);
}

juce::String ExportTrashCanComponent::confirmationText(unsigned int slots, const juce::String& setName,
                                                       int slot)
{
    // Also taken when the slot count could not be read and stayed 0.
    if (slots < 2)
        return "Discard filter set?";
    return "Discard filter set '" + setName + "' from Slot " + juce::String(slot + 1) + " ?";
}

void ExportTrashCanComponent::discardFilterSet(ExportMatrixListBox* matrixPointer,
                                               ExportFilterSetComponent* boxPointer)
{
    if (matrixPointer == nullptr || boxPointer == nullptr)
        return;
    // The confirmation runs a modal loop: the page may replace the matrix and its cells meanwhile.
    juce::Component::SafePointer<ExportMatrixListBox> matrix(matrixPointer);
    juce::Component::SafePointer<ExportFilterSetComponent> box(boxPointer);
    // Holds the safe pointer by reference, so it sees a matrix deleted during the question.
    const auto finish = [&matrix]
    {
        if (matrix != nullptr)
            matrix->clearDropTarget();
    };

    if (!matrix->isEnabled())
    {
        ExportMatrixListBox::showDeviceOccupied();
        return finish();
    }
    unsigned int slots = 0;
    if (const auto entry = matrix->getDevice().resolve())
        slots = guardedPluginCall("getNumberOfSlots", entry->name, 0u,
                                  [&] { return entry->device->getNumberOfSlots(); });
    // Read before the question, because the cell may be deleted while it shows.
    auto* set = box->getFilterSet();
    const auto setName = box->getSetName();
    const int slot = box->getSlot();
    if (!showOkCancelBoxFromAnyThread(juce::MessageBoxIconType::QuestionIcon, "Discard filter set",
                                      confirmationText(slots, setName, slot)))
        return finish();
    if (matrix == nullptr)
        return finish();
    // Resolved again after the question: a rescan may have taken the device away meanwhile.
    const auto entry = matrix->getDevice().resolve();
    if (!entry)
        return finish();
    // Another job may have occupied the device while the question was open.
    if (!matrix->isEnabled())
    {
        ExportMatrixListBox::showDeviceOccupied();
        return finish();
    }

    if (matrix->deviceControls != nullptr)
        matrix->deviceControls->setControlsEnabled(false);
    // Paused before the job is queued, since a worker may start it at once.
    matrix->setListingPaused(true); // until the discard's result: the job changes the slot list
    DspJobManager::getInstance()->addJob(
        new FilterDeleteJob(matrix->createResultReceiver(), set, setName, *entry, slot), true);
    matrix->setEnabled(false);
    if (box != nullptr)
        box->setAlpha(0.4f);
    finish();
}
