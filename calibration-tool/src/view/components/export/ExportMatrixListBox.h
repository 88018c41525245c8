#pragma once

#include "dsp/jobs/FilterExportJob.h"
#include "utils/messaging/MessageListenerHandler.h"
#include "view/components/export/DeviceHandle.h"
#include "view/components/export/ExportMatrixCells.h"
#include "view/components/export/FilterDeleteJob.h"
#include "view/components/export/IDeviceControls.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class ExportMatrixListBoxModel;

/**
    The slot matrix of the export page: the device's output channels as rows (50 pixels each) against
    its filter slots as columns, with every filter set of a slot as a box over its channels. The
    active slot's column is tinted; a click on a slot's header makes that slot active on the device.

    It is the drop target for the project's filter-set square (an export into the slot under the
    pointer, at the channel row under it when the drag was started with Shift) and receives the
    results of exports and discards. While such a job runs the matrix is disabled and the page's
    device controls are off.

    The matrix names its device by a handle and resolves it for every call, so after a rescan that
    dropped the device it calls nothing. Message thread only.
*/
class ExportMatrixListBox : public juce::TableListBox,
                            public juce::DragAndDropTarget,
                            public utility::MessageListenerHandler<FilterExportMessage>,
                            public utility::MessageListenerHandler<FilterDeleteMessage>
{
public:
    /** Finds the matrix that is to take a job's result (given the job's device), or null. */
    using ResultRouter = std::function<ExportMatrixListBox*(const DeviceHandle&)>;

    /** A matrix for the device of entry; controls is the page (not owned, may be null). With
        listingPaused the slots are not listed until setListingPaused (false) or a job's result. */
    ExportMatrixListBox(const AudioManager::SDeviceEntry& entry, IDeviceControls* controls,
                        bool listingPaused = false);
    ~ExportMatrixListBox() override;

    /** Where job results go; by default to this matrix while it exists. The page routes them to
        whichever matrix it shows when they arrive. */
    void setResultRouter(ResultRouter router);

    /** A receiver for one job's result, made now, routed when the result arrives. */
    juce::MessageListener* createResultReceiver();

    const DeviceHandle& getDevice() const noexcept { return deviceEntry; }
    int getOutputCount() const noexcept { return outputCount; }

    /** The slot cell of a column id, or null. */
    ExportSlotListComponent* getSlotCell(int columnId) const;
    /** The header's area of a column id in this component's coordinates; empty when not visible. */
    juce::Rectangle<int> getHeaderCellBounds(int columnId) const;
    /** The cell area of a column id in this component's coordinates; empty when not visible. */
    juce::Rectangle<int> getColumnCellBounds(int columnId) const;

    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;

    bool isInterestedInDragSource(const SourceDetails& details) override;
    void itemDragEnter(const SourceDetails& details) override;
    void itemDragMove(const SourceDetails& details) override;
    void itemDragExit(const SourceDetails& details) override;
    void itemDropped(const SourceDetails& details) override;

    /** Result of an export: controls back on, cells listed again (or the failure shown). */
    void onFilterExport(const FilterExportMessage& message);
    /** Result of a discard: controls back on, cells listed again (or the failure shown). */
    void onFilterDelete(const FilterDeleteMessage& message);

    void handleMessage(const FilterExportMessage& message) override { onFilterExport(message); }
    void handleMessage(const FilterDeleteMessage& message) override { onFilterDelete(message); }

    /** While paused the slot cells list nothing (cells already shown are kept): the matrix that
        queued an export or discard, and a matrix built while a job of an earlier matrix still uses
        the device, wait for that job's result before they list the slots again. */
    void setListingPaused(bool paused);
    bool isListingPaused() const noexcept;

    /** The "Device occupied" box shown for a drop or discard while a job runs. */
    static void showDeviceOccupied();

    /** Resets the drag highlight and repaints. */
    void clearDropTarget();

    /** The channel row height of the drop hit test for a matrix height and output count: the whole
        division, kept within 50 to 100; 0 when there are no outputs. */
    static int dropRowHeight(int matrixHeight, unsigned int outputs);

    DeviceHandle deviceEntry;
    int outputCount = 0;
    int dropColumn = -1;
    int dropRow = -1;
    int activeSlot = -1;
    IDeviceControls* deviceControls = nullptr; // the page; not owned

private:
    void updateDropTarget(const SourceDetails& details);
    std::optional<AudioManager::SDeviceEntry> resolveDevice() const { return deviceEntry.resolve(); }

    std::unique_ptr<ExportMatrixListBoxModel> model;
    ResultRouter resultRouter;

    JUCE_DECLARE_NON_COPYABLE(ExportMatrixListBox)
};

/** The matrix's table model: one table row for the whole device; the cells list the device's sets. */
class ExportMatrixListBoxModel : public juce::TableListBoxModel
{
public:
    explicit ExportMatrixListBoxModel(DeviceHandle device);

    int getNumRows() override { return 1; }
    void paintRowBackground(juce::Graphics&, int, int, int, bool) override {}
    void paintCell(juce::Graphics&, int, int, int, int, bool) override {}
    /** Deletes the existing cell and builds a new one from the device's listing now (while paused a
        slot cell is kept). */
    juce::Component* refreshComponentForCell(int row, int columnId, bool selected,
                                             juce::Component* existing) override;

    /** A slot cell filled from the device's listing of slot; device exceptions end the listing with
        an "Export Error" box. */
    static std::unique_ptr<ExportSlotListComponent> buildSlotCell(const DeviceHandle& device, int slot);

    /** Cells built while paused are empty and cells already shown are kept (see
        ExportMatrixListBox::setListingPaused). */
    bool listingPaused = false;

private:
    DeviceHandle deviceEntry;
};
