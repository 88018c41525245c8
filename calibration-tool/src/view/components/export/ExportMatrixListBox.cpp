/*
 * Shows a device's filter slots as table columns beside its output channels, and turns drops of
 * the project's filter square into export jobs. The table has one row, and the model builds one
 * component per column, filling slot cells by walking the device's sets and their filters. A drag
 * updates dropColumn and dropRow, which paintOverChildren draws and itemDropped turns into a slot
 * and a channel row. Queuing a job switches off the page's controls, pauses listing and disables
 * the matrix; onFilterExport and onFilterDelete undo this when the result arrives.
 */
#include "view/components/export/ExportMatrixListBox.h"

#include "audio/DeviceListName.h"
#include "audio/LostConnectionAdvice.h"
#include "dsp/jobs/DspJobManager.h"
#include "model/FiirConversionRemarks.h"
#include "model/OvrinFileManager.h"
#include "utils/alerts/AlertFromAnyThread.h"
#include "utils/features/FeatureHolder.h"
#include "utils/features/FeatureKeys.h"
#include "utils/logging/PeerText.h"
#include "utils/plugins/PluginCall.h"
#include "utils/text/ResultNames.h"
#include "view/components/export/DocumentFilterWrapperComponent.h"
#include "view/components/export/ExportResultRelay.h"

#include <velumo_io/Filter.h>
#include <velumo_io/FilterSet.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace
{
// Tints for paintOverChildren: green for the active slot, blue for the channel row under a drag,
// grey for the drop column and the rest of that row. They are opaque here; each use sets its own
// alpha.
const juce::Colour lightGreen(0xff90ee90);
const juce::Colour lightBlue(0xffadd8e6);
const juce::Colour grey(0xff808080);

// A device that never answers false is listed this far and no further.
constexpr unsigned int mostListedItems = 4096;

// JUCE reserves column id 0 for "no column", so ids start at 1. Slot s, counted from 0, has column
// id s + 2: the column titled "Slot 3" is slot 2 with id 4.
constexpr int channelColumnId = 1;
constexpr int firstSlotColumnId = 2;

/** The device as the device lists name it, for the boxes that tell of its failures. */
juce::String listNameOf(const DeviceHandle& device)
{
    return deviceListName(device.getName(), device.getDetail());
}

// A null pointer becomes an empty string, so a set or filter without a name or description can
// still be listed; tooltipOf then leaves out the empty description.
juce::String textOf(const char* text)
{
    return text != nullptr ? juce::String::fromUTF8(text) : juce::String();
}

/** name, and ":" with a line break and the description when there is one. */
juce::String tooltipOf(const juce::String& name, const juce::String& description)
{
    return description.isEmpty() ? name : name + ":\n" + description;
}

void logError(const juce::String& text)
{
    LOG4CPLUS_ERROR(log4cplus::Logger::getRoot(), text.toStdString());
}

void showWarning(const juce::String& title, const juce::String& text)
{
    showMessageBoxFromAnyThread(juce::MessageBoxIconType::WarningIcon, title, text);
}

/** A slot's cell with every filter set the device lists in it; throws what the device throws. */
std::unique_ptr<ExportSlotListComponent> listSlot(const AudioManager::SDeviceEntry& entry,
                                                  const DeviceHandle& device, int slot)
{
    // Maps the channel index the device reports to its position from the top. If the first output
    // reports index 5, rows[5] is 0 and a filter for channel 5 is drawn in the top row. If two
    // outputs report the same index, the later position replaces the earlier one.
    ExportChannelRows rows;
    const auto n = entry.device->maxNoOfOutputChannels();
    for (unsigned int i = 0; i < n; ++i)
    {
        const auto info = AudioManager::getChannelName(entry, false, i, (int)n);
        rows[(unsigned int)info.index] = (int)i;
    }
    auto cell = std::make_unique<ExportSlotListComponent>(device, slot, rows);
    // The device ends the list by answering false. A true answer with a null set is skipped rather
    // than taken as the end, so later sets still appear.
    for (unsigned int k = 0; k < mostListedItems; ++k)
    {
        velumo_io::FilterSet* set = nullptr;
        if (!entry.device->enumFilterSets((unsigned int)slot, k, &set))
            break;
        // Only probes whether the set has a first filter; the loop below starts again at 0 and
        // adds that filter itself.
        velumo_io::Filter* first = nullptr;
        if (set == nullptr || !set->enumFilters(0, &first))
            continue; // a set without filters is not shown
        auto box = std::make_unique<ExportFilterSetComponent>(set, textOf(set->name()), slot, rows);
        for (unsigned int i = 0; i < mostListedItems; ++i)
        {
            velumo_io::Filter* filter = nullptr;
            if (!set->enumFilters(i, &filter))
                break;
            if (filter == nullptr)
                continue;
            const auto name = textOf(filter->name());
            box->addFilter(name, filter->getChannelIndex(), tooltipOf(name, textOf(filter->description())));
        }
        box->setTooltip(tooltipOf(box->getSetName(), textOf(set->description())));
        cell->addFilterSet(std::move(box));
    }
    return cell;
}
} // namespace

//==================================================================================================
ExportMatrixListBoxModel::ExportMatrixListBoxModel(DeviceHandle device) : deviceEntry(std::move(device)) {}

juce::Component* ExportMatrixListBoxModel::refreshComponentForCell(int, int columnId, bool,
                                                                   juce::Component* existing)
{
    // While paused a slot cell is kept as it is (a set being discarded stays dimmed): the device's
    // slot list may be changing on the worker.
    if (listingPaused && columnId != channelColumnId && existing != nullptr)
        return existing;
    // The table hands over ownership of the existing cell with this call, so it has to be either
    // returned, as above, or deleted here before its replacement is built. The channel column is
    // rebuilt even while listing is paused.
    delete existing;
    if (columnId == channelColumnId)
        return new ExportChannelListComponent(deviceEntry);
    // Paused with no earlier cell to keep: an empty cell fills the column without asking the
    // device for its sets. Resuming through setListingPaused replaces it with a listed one.
    if (listingPaused)
        return new ExportSlotListComponent(deviceEntry, columnId - firstSlotColumnId, ExportChannelRows{});
    return buildSlotCell(deviceEntry, columnId - firstSlotColumnId).release();
}

std::unique_ptr<ExportSlotListComponent> ExportMatrixListBoxModel::buildSlotCell(const DeviceHandle& device,
                                                                                 int slot)
{
    // Resolved anew for each build, so a device that has gone gives an empty cell instead of a
    // call into it. The slot check keeps a negative number from turning into a huge unsigned one
    // in listSlot.
    const auto entry = device.resolve();
    if (!entry || slot < 0)
        return std::make_unique<ExportSlotListComponent>(device, slot, ExportChannelRows{});

    juce::String failure;
    // If the device throws halfway through, the partly filled cell is dropped with the exception
    // and the null fallback comes back. The column then shows no sets at all rather than some of
    // them.
    auto cell = guardedPluginCall("enumFilterSets", entry->name, std::unique_ptr<ExportSlotListComponent>(),
                                  failure, [&] { return listSlot(*entry, device, slot); });
    if (failure.isNotEmpty())
    {
        // Shown after the table's layout pass, not inside it.
        const auto text = "Device exception encountered: " + failure;
        juce::MessageManager::callAsync([text] { showWarning("Export Error", text); });
    }
    // Callers get a cell in every case; refreshComponentForCell releases it straight to the table.
    if (cell == nullptr)
        cell = std::make_unique<ExportSlotListComponent>(device, slot, ExportChannelRows{});
    return cell;
}

//==================================================================================================
ExportMatrixListBox::ExportMatrixListBox(const AudioManager::SDeviceEntry& entry, IDeviceControls* controls,
                                         bool listingPaused)
    : juce::TableListBox({}, nullptr), deviceEntry(entry), deviceControls(controls)
{
    // The default route holds a SafePointer, so a result that arrives after this matrix was
    // deleted finds null instead of a dangling pointer.
    resultRouter = [self = juce::Component::SafePointer<ExportMatrixListBox>(this)](const DeviceHandle&)
    {
        return self.getComponent();
    };

    // Without a device both counts stay 0, and 0 is also the fallback for a failed call. The table
    // is still built, with its "Channel" column and a single "Project" column.
    unsigned int slots = 0;
    juce::String widest = "Channel";
    if (entry.device != nullptr)
    {
        outputCount = (int)guardedPluginCall("maxNoOfOutputChannels", entry.name, 0u,
                                             [&] { return entry.device->maxNoOfOutputChannels(); });
        slots = guardedPluginCall("getNumberOfSlots", entry.name, 0u,
                                  [&] { return entry.device->getNumberOfSlots(); });
        for (int i = 0; i < outputCount; ++i)
        {
            const auto name = AudioManager::getChannelName(entry, false, (unsigned int)i, outputCount).name;
            if (name.length() > widest.length())
                widest = name;
        }
    }
    // Header clicks land on the header component, not on this one. Listening to it and its
    // children brings them to mouseDown, which has to convert their coordinates.
    getHeader().addMouseListener(this, true);

    const int channelWidth = (int)std::ceil(juce::Font(15.0f).getStringWidthFloat(widest)) + 10;
    const int flags = juce::TableHeaderComponent::visible;
    getHeader().addColumn("Channel", channelColumnId, channelWidth, 80, channelWidth, flags);
    // With no slot or just one there is nothing to number, so the column is called "Project". It
    // has the same id as slot 0, so drops and highlights work on it as on any slot column.
    if (slots < 2)
        getHeader().addColumn("Project", firstSlotColumnId, 100, 80, 200, flags);
    else
        for (unsigned int s = 0; s < slots; ++s)
            getHeader().addColumn(juce::String::formatted("Slot %u", s + 1), (int)s + firstSlotColumnId, 100,
                                  80, 200, flags);

    model = std::make_unique<ExportMatrixListBoxModel>(deviceEntry);
    // Has to be set before the model is attached and the content updated, because that is when
    // cells are requested and an unpaused model would list the device's slots at once.
    model->listingPaused = listingPaused;
    setModel(model.get());
    updateContent();
}

ExportMatrixListBox::~ExportMatrixListBox()
{
    // The header belongs to the base class and outlives this destructor's body, so it must not
    // keep a pointer to this listener.
    getHeader().removeMouseListener(this);
    // The cells go before the model that made them.
    setModel(nullptr);
}

void ExportMatrixListBox::setResultRouter(ResultRouter router)
{
    resultRouter = std::move(router);
}

juce::MessageListener* ExportMatrixListBox::createResultReceiver()
{
    // Captures copies of the router and the handle, not this, so the receiver stays usable after
    // the matrix is gone. A router set later does not affect receivers already made, and an empty
    // router gives no target.
    return ExportResultRelay::create([router = resultRouter, device = deviceEntry]
                                     { return router ? router(device) : nullptr; });
}

ExportSlotListComponent* ExportMatrixListBox::getSlotCell(int columnId) const
{
    // Row 0 is the only row. The cast gives null for the channel column, whose cell is of another
    // type, and for a column without a cell.
    return dynamic_cast<ExportSlotListComponent*>(getCellComponent(columnId, 0));
}

juce::Rectangle<int> ExportMatrixListBox::getHeaderCellBounds(int columnId) const
{
    auto& header = getHeader();
    const int index = header.getIndexOfColumnId(columnId, true);
    if (index < 0)
        return {};
    // Column positions are relative to the header, so the header's own offset, which follows
    // horizontal scrolling, is added.
    return header.getColumnPosition(index).translated(header.getX(), header.getY());
}

juce::Rectangle<int> ExportMatrixListBox::getColumnCellBounds(int columnId) const
{
    if (getHeader().getIndexOfColumnId(columnId, true) < 0)
        return {};
    return getCellPosition(columnId, 0, true);
}

int ExportMatrixListBox::dropRowHeight(int matrixHeight, unsigned int outputs)
{
    if (outputs == 0)
        return 0;
    // For a matrix 600 pixels high, 8 outputs give 75, 2 outputs give 300 and are held at 100, and
    // 20 outputs give 30 and are raised to 50.
    return juce::jlimit(50, 100, matrixHeight / (int)outputs);
}

void ExportMatrixListBox::resized()
{
    // The one table row spans all channels: 8 outputs make it 400 pixels high. The minimum of 1
    // keeps the height positive for a device without outputs.
    setRowHeight(juce::jmax(1, outputCount * exportChannelRowHeight));
    getViewport()->setSingleStepSizes(20, getRowHeight());
    // Asks the model for the cells again, so unless listing is paused every resize also lists the
    // device's slots anew.
    updateContent();
    juce::TableListBox::resized();
}

void ExportMatrixListBox::mouseExit(const juce::MouseEvent&)
{
    clearDropTarget();
}

void ExportMatrixListBox::mouseDown(const juce::MouseEvent& e)
{
    // A slot switch while a job talks to the device waits for the job.
    if (!isEnabled())
        return;
    // The event may come from the header or one of its children, so it is converted to this
    // component before the header's position is subtracted.
    const auto position = e.getEventRelativeTo(this).position;
    auto& header = getHeader();
    if (!juce::isPositiveAndBelow(juce::roundToInt(position.y) - header.getY(), header.getHeight()) ||
        position.x < 0.0f)
        return;
    const int id = header.getColumnIdAtX(juce::roundToInt(position.x) - header.getX());
    if (const auto entry = resolveDevice(); entry && id > channelColumnId)
    {
        // The count is read again at the click. With 2 slots, ids 2 and 3 pass the check below;
        // with 0 slots the "Project" column fails it and the device is not asked to switch.
        // activeSlot changes only once the device accepts the slot.
        const auto slots = (int)guardedPluginCall("getNumberOfSlots", entry->name, 0u,
                                                  [&] { return entry->device->getNumberOfSlots(); });
        const auto slot = (unsigned int)(id - firstSlotColumnId);
        if (id < slots + firstSlotColumnId &&
            guardedPluginCall("setActiveSlot", entry->name, false,
                              [&] { return entry->device->setActiveSlot(slot); }))
            activeSlot = (int)slot;
    }
    repaint();
}

void ExportMatrixListBox::paintOverChildren(juce::Graphics& g)
{
    // Painted over the cells, hence the low alpha. activeSlot is -1 while no slot is known to be
    // active, and a slot whose column is not visible gets no tint.
    if (activeSlot >= 0)
    {
        const int id = activeSlot + firstSlotColumnId;
        if (getHeader().getIndexOfColumnId(id, true) >= 0)
        {
            g.setColour(lightGreen.withAlpha((juce::uint8)0x33));
            g.fillRect(getColumnCellBounds(id));
            g.setColour(lightGreen.withAlpha((juce::uint8)0x7f));
            g.fillRect(getHeaderCellBounds(id));
        }
    }
    if (dropColumn >= firstSlotColumnId)
    {
        const auto column = getColumnCellBounds(dropColumn);
        g.setColour(grey.withAlpha((juce::uint8)0x33));
        g.fillRect(column);
        if (dropRow != -1)
        {
            if (const auto outputs = exportOutputCountOf(deviceEntry); outputs > 0)
            {
                // The table row divided by the outputs gives one channel's height, 400 / 8 = 50.
                // With a header of 28 pixels and the view scrolled down by 30, row 2 starts at 100
                // + 28 - 30 = 98.
                const int hc = getRowHeight() / (int)outputs;
                const int y = hc * dropRow + getHeader().getHeight() - getViewport()->getViewPositionY();
                g.setColour(lightBlue.withAlpha((juce::uint8)0x7f));
                g.fillRect(column.getX(), y, column.getWidth(), hc);
                g.setColour(grey.withAlpha((juce::uint8)0x33));
                g.fillRect(0, y, getWidth(), hc);
            }
        }
    }
}

bool ExportMatrixListBox::isInterestedInDragSource(const SourceDetails& details)
{
    // Accepts the project's square only. The set boxes inside the matrix drag as "FilterOut" and
    // are not taken here.
    return details.description.toString().startsWith("FilterIn");
}

void ExportMatrixListBox::itemDragEnter(const SourceDetails& details)
{
    updateDropTarget(details);
}

void ExportMatrixListBox::itemDragMove(const SourceDetails& details)
{
    updateDropTarget(details);
}

void ExportMatrixListBox::itemDragExit(const SourceDetails&)
{
    clearDropTarget();
}

void ExportMatrixListBox::updateDropTarget(const SourceDetails& details)
{
    auto* viewport = getViewport();
    // Only a drag marked with Shift picks a channel row. Otherwise dropRow keeps the -1 from
    // clearDropTarget, which paints no row and goes to the job as it is.
    if (details.description.toString().contains("Shift"))
    {
        if (const int hc = dropRowHeight(getHeight(), exportOutputCountOf(deviceEntry)); hc > 0)
        {
            // Where the first channel row starts in this component, moved up by the scrolled
            // distance. With the top at 28, a pointer at y 190 and a row height of 75, (190 - 28)
            // / 75 gives row 2.
            const int rowTop = viewport->getY() - viewport->getViewPositionY();
            const int row = (details.localPosition.y - rowTop) / hc;
            if (row != dropRow)
            {
                dropRow = row;
                repaint();
            }
        }
    }
    const int x = details.localPosition.x + viewport->getViewPositionX();
    // Yields 0 when the pointer is left of the columns or past the last one; itemDropped then gets
    // a negative slot and ignores the drop.
    const int column = x < 0 ? 0 : getHeader().getColumnIdAtX(x);
    if (column != dropColumn)
    {
        dropColumn = column;
        repaint();
    }
}

void ExportMatrixListBox::clearDropTarget()
{
    dropColumn = -1;
    dropRow = -1;
    repaint();
}

void ExportMatrixListBox::setListingPaused(bool paused)
{
    if (model->listingPaused == paused)
        return;
    model->listingPaused = paused;
    // Cells kept or left empty during the pause are out of date, so resuming lists them again.
    // Pausing changes nothing on screen.
    if (!paused)
        updateContent();
}

bool ExportMatrixListBox::isListingPaused() const noexcept
{
    return model->listingPaused;
}

void ExportMatrixListBox::showDeviceOccupied()
{
    showMessageBoxFromAnyThread(juce::MessageBoxIconType::InfoIcon, "Device occupied",
                                "You must wait until last operation has finished");
}

void ExportMatrixListBox::itemDropped(const SourceDetails& details)
{
    if (!isEnabled())
    {
        showDeviceOccupied();
        clearDropTarget();
        return;
    }
    // Negative for every target that is not a slot: -1 over the channel column, -2 outside the
    // columns, -3 with no drop target set.
    const int slot = dropColumn - firstSlotColumnId;
    if (slot < 0)
    {
        clearDropTarget();
        return;
    }
    auto* square = dynamic_cast<DocumentFilterWrapperComponent*>(details.sourceComponent.get());
    if (square == nullptr)
        return;
    // The job sends the current project: filters designed before its last edit are refused here,
    // before anything reaches the device.
    if (const auto outOfDate =
            ovrin::OvrinFileManager::getInstance()->getDocument()->describeOutOfDateFilters();
        outOfDate.isNotEmpty())
    {
        logError("Export refused: " + outOfDate);
        showWarning(TRANS("EP_ExportFailedTitle"), outOfDate);
        clearDropTarget();
        return;
    }
    // Conversions as close as the device allows go out as they are; the user learns which first.
    if (auto document = ovrin::OvrinFileManager::getInstance()->getDocument(); document != nullptr)
        if (const auto remarks =
                ovrin::describeFiirConversionRemarks(*document, document->getFilterDesignRates());
            remarks.isNotEmpty())
            showWarning(ovrin::fiirConversionRemarksTitle, remarks);
    const auto entry = resolveDevice();
    if (!entry)
    {
        showWarning(TRANS("EP_ExportFailedTitle"), "Export failed: the device is no longer available");
        clearDropTarget();
        return;
    }
    // From here on the matrix counts as busy. The refusals above return before this point, since
    // without a queued job no result would arrive to switch the controls back on.
    if (deviceControls != nullptr)
        deviceControls->setControlsEnabled(false);
    // The job changes the device's slot list on the worker: nothing is listed until its result.
    setListingPaused(true);
    DspJobManager::getInstance()->addJob(
        new FilterExportJob(createResultReceiver(), square->getDocumentTitle(), slot, dropRow, *entry, false),
        true);
    // Makes further drops end in the "Device occupied" box and header clicks do nothing until the
    // result handler enables the matrix again. The target is cleared last because the job takes
    // slot and dropRow from it.
    setEnabled(false);
    clearDropTarget();
}

void ExportMatrixListBox::onFilterExport(const FilterExportMessage& message)
{
    if (deviceControls != nullptr)
        deviceControls->setControlsEnabled(true);
    // Comes before the updateContent calls below, because a paused model would hand back the old
    // slot cells.
    setListingPaused(false);
    // Whatever standard exception is thrown while reporting, it is logged and the lines after the
    // catch still run; otherwise the matrix would stay disabled.
    try
    {
        if (message.text.isNotEmpty())
        {
            logError("Export failed: " + message.text);
            showWarning(
                TRANS("EP_ExportFailedTitle"),
                lostconnection::withWayOut("Export failed: " + message.text, listNameOf(deviceEntry)));
        }
        else
        {
            updateContent();
            if (message.result == velumo_io::Result_kOk)
            {
                // Follows the slot the export went to, so its column is tinted without asking the
                // device. A failed export leaves the earlier tint.
                activeSlot = message.slot;
                repaint();
                if ((bool)FeatureHolder::get(featurekey::exportSlotListFlag, {}))
                    showLocalisedMessage("EP_ExportSucceeded");
            }
            else
            {
                auto name = resultName(message.result);
                if (name.isEmpty()) // a code outside the table still gets its box
                    name = "result code " + juce::String(message.result);
                showWarning(TRANS("EP_ExportFailedTitle"), name);
                logError("Export failed: " + name);
            }
        }
    }
    catch (const std::exception& e)
    {
        logError("Export result: " + quotePeerText(e.what()));
    }
    setEnabled(true);
    clearDropTarget();
}

void ExportMatrixListBox::onFilterDelete(const FilterDeleteMessage& message)
{
    if (deviceControls != nullptr)
        deviceControls->setControlsEnabled(true);
    setListingPaused(false);
    try
    {
        // Asks the device which slot is active after the discard. The fallback ~0u becomes -1 as
        // an int, which clears the tint; if the device no longer resolves, the previous value
        // stays.
        if (const auto entry = resolveDevice())
            activeSlot = (int)guardedPluginCall("getActiveSlot", entry->name, ~0u,
                                                [&] { return entry->device->getActiveSlot(); });
        repaint();
        // Three outcomes in order: text means the discard threw, success means the set is gone,
        // and anything else means the device refused, in which case its own message is preferred
        // to the general sentence.
        if (message.text.isNotEmpty())
        {
            logError("Device::discardFilter exception: " + message.text);
            showWarning("Remove filter failed",
                        lostconnection::withWayOut("Device::discardFilter exception: " + message.text,
                                                   listNameOf(deviceEntry)));
        }
        else if (message.success)
        {
            updateContent();
        }
        else
        {
            // The set is still there: list it again at full opacity, then say why it stayed.
            updateContent();
            const auto text = message.deviceError.isNotEmpty()
                                  ? message.deviceError
                                  : juce::String("The device did not remove the filter set.");
            showWarning("Remove filter failed", lostconnection::withWayOut(text, listNameOf(deviceEntry)));
        }
    }
    catch (const std::exception& e)
    {
        logError("Discard result: " + quotePeerText(e.what()));
    }
    // Reached after success, failure and a caught exception alike, so drops and header clicks work
    // again in each case.
    setEnabled(true);
    clearDropTarget();
}
