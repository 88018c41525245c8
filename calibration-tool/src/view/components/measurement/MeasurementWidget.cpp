/*
 * Drives one room's markers through a cycle: selectNextPosition makes a free position ready, the
 * measurement events move it through measuring and processing to passed or failed, and the next
 * one is then chosen. The marker states together with processedPositions decide what counts as
 * free, so both must be updated before a new choice is made. A removal empties one position,
 * discards the results of every channel and either starts a recomputation or sends the workflow
 * back. Each state change also redoes the layout, since marker sizes depend on their states.
 */
#include "view/components/measurement/MeasurementWidget.h"

#include "dsp/jobs/CreateChannelDataJob.h"
#include "dsp/jobs/DspJobManager.h"
#include "dsp/measurement/MeasurementManager.h"
#include "dsp/measurement/VelumoDspManager.h"
#include "model/OvrinFileManager.h"
#include "utils/alerts/DialogService.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"
#include "view/components/measurement/MeasurementPictures.h"
#include "view/components/measurement/MeasurementsContainer.h"
#include "view/windows/WorkflowManager.h"

#include <algorithm>
#include <cmath>

namespace
{
/** Shows an information box after the current event, without waiting for it. */
void showBoxLater(const juce::String& title, const juce::String& text)
{
    // The strings are captured by value because the lambda runs after this function has returned.
    juce::MessageManager::callAsync(
        [title, text]
        { utility::dialogService().showMessageBox(juce::MessageBoxIconType::InfoIcon, title, text); });
}

/** The index of the measurements page; -1 when the workflow has none. */
int measurementsPageIndex(const WorkflowManager& workflow)
{
    for (int i = 0; i < workflow.getNumPages(); ++i)
        if (workflow.getPage(i)->measurementsStep)
            return i;
    return -1;
}

/** The workflow goes back to the measurements step: every later step is locked, and the measurements
    page's Proceed with it (the page ignores the workflow's Proceed enabling). */
void returnWorkflowToMeasurements()
{
    auto* workflow = WorkflowManager::getInstance();
    // The reset comes first; the pages up to the measurements step are then opened again, which
    // leaves the later ones locked.
    workflow->resetSteps();
    const int page = measurementsPageIndex(*workflow);
    if (page < 0)
        return;
    workflow->unlockThroughPage(page);
    workflow->getPage(page)->getContent()->proceedButton.setEnabled(false);
}
} // namespace

MeasurementWidget::MeasurementWidget(std::shared_ptr<BasicRoom> shownRoom) : room(std::move(shownRoom))
{
    // Set silently because viewModeChanged uses the room button and the switch, which do not exist
    // yet at this point.
    setViewModeSilently(BasicRoom::initialViewMode(*this));
    hotMic = measurementpictures::load(measurementpictures::hotMic);
    hotMicActive = measurementpictures::load(measurementpictures::hotMicActive);
    pointer = measurementpictures::load(measurementpictures::pointer);

    roomButton = std::make_shared<MeasurementWidgetButton>(this);

    dimensionsSwitch = std::make_shared<DimensionsSwitch>();
    switchConnection =
        dimensionsSwitch->viewModeSelected.connect([this](int mode) { onViewModeSelected(mode); });
    addAndMakeVisible(*dimensionsSwitch);

    // The count comes from the offsets of the room's current mode; without a room there are no
    // markers, and the first one added later starts the extra rows.
    const auto count = room != nullptr ? (unsigned)room->currentPositions().size() : 0u;
    for (unsigned i = 0; i < count; ++i)
        createMicrophone(i);
    roomPositionCount = (int)count;

    deleteButton = std::make_shared<MicrophoneDeleteButton>();
    addChildComponent(*deleteButton);
}

MeasurementWidget::~MeasurementWidget()
{
    // The handlers capture this widget, while the button and the markers are shared objects that
    // may outlive it, so the connections are cut before the members go.
    deleteButton->clickConnection.disconnect();
    markerConnections.clear();
    removeAllChildren();
}

void MeasurementWidget::createMicrophone(unsigned index)
{
    auto marker = std::make_shared<Microphone>(index);
    marker->state = positionNotTaken;
    marker->repaint();
    markerConnections.emplace_back(marker->clicked.connect([this](unsigned i) { onMicrophoneClicked(i); }));
    markerConnections.emplace_back(marker->focusLostSignal.connect([this] { onMicrophoneFocusLost(); }));
    microphones.push_back(marker);
    addAndMakeVisible(*marker);
}

void MeasurementWidget::addMicrophone(const unsigned& index)
{
    // The index must equal the current number of markers, because every lookup uses it as the
    // place in the vector.
    createMicrophone(index);
    // The room's mode takes precedence over the widget's own. All markers receive it, and those
    // already in that mode ignore the call.
    const int mode = room != nullptr ? room->getViewMode() : getViewMode();
    for (auto& marker : microphones)
        marker->setViewMode(mode);
    layoutMicrophones();
}

unsigned MeasurementWidget::measurementLimit()
{
    const double value =
        SettingsManager::userSettings().getDoubleValue(settingkeys::maxNumberOfMeasurements, 9.0);
    constexpr unsigned bound = ovrin::OvrinDocument::maxMeasurementPositions;
    // Infinity gives the bound; negative infinity and NaN give 0, since neither compares greater
    // than zero.
    if (!std::isfinite(value))
        return value > 0 ? bound : 0u;
    // Truncated towards zero and read as an unsigned 32-bit number, as the limit has always been read.
    const double truncated = std::trunc(std::clamp(value, -2147483648.0, 4294967295.0));
    // For example, 9.7 gives 9 and -0.5 gives 0, while -1 wraps to 4294967295 and is then cut to
    // the bound. The clamp above keeps both conversions within the range of their target types.
    return std::min(truncated < 0 ? (unsigned)(int)truncated : (unsigned)truncated, bound);
}

void MeasurementWidget::showPassedPositions(const std::vector<unsigned>& ids)
{
    if (ids.empty())
        return;
    // The empty list has already returned, so there is an element to dereference.
    const unsigned highest = *std::max_element(ids.begin(), ids.end());
    if (highest >= microphones.size())
    {
        // Uses createMicrophone instead of addMicrophone to avoid a layout for each marker. With 9
        // markers and a highest id of 11, this adds markers 9, 10 and 11.
        while (highest >= microphones.size())
            createMicrophone((unsigned)microphones.size());
        const int mode = room != nullptr ? room->getViewMode() : getViewMode();
        for (auto& marker : microphones)
            marker->setViewMode(mode);
    }
    for (const auto id : ids)
    {
        microphones[id]->state = positionPassed;
        microphones[id]->repaint();
    }
    layoutMicrophones();
}

int MeasurementWidget::positionState(unsigned index) const
{
    // An index without a marker counts as not taken, so nextFreePosition can ask about places that
    // have no marker yet.
    return index < microphones.size() ? microphones[index]->state : positionNotTaken;
}

void MeasurementWidget::setPositionState(unsigned index, int state)
{
    if (index >= microphones.size())
        return;
    microphones[index]->state = state;
    microphones[index]->repaint();
    // A marker is as large as its state's picture.
    layoutMicrophones();
}

unsigned MeasurementWidget::nextFreePosition() const
{
    if (processedPositions.empty())
        return 0;
    const unsigned highest = *std::max_element(processedPositions.begin(), processedPositions.end());
    // Gaps and failed positions are offered before a new one. With 0, 1 and 3 processed and
    // passed, the result is 2; with 0, 1 and 2 passed, it is 3; if 1 failed, it is 1.
    for (unsigned i = 0; i <= highest; ++i)
    {
        const int state = positionState(i);
        if (state != positionPassed && state != positionProcessing)
            return i;
    }
    return highest + 1;
}

void MeasurementWidget::selectNextPosition()
{
    const unsigned next = nextFreePosition();
    const unsigned limit = measurementLimit();
    if (next >= limit)
    {
        // At the limit no position is offered, and the page hides Start until one is free again.
        limitFlag = true;
        if (container != nullptr)
            container->limitReached(true);
        return;
    }
    // When nine markers are all measured, next is 9 and one marker is appended, so the state set
    // below has a marker to act on.
    if (next >= microphones.size())
        addMicrophone((unsigned)microphones.size());
    // Only a marker that is still ready is taken back; one that has moved on to processing, passed
    // or failed keeps its state. This leaves one offered position at a time.
    if (nextPosition != -1 && positionState((unsigned)nextPosition) == positionReady)
        setPositionState((unsigned)nextPosition, positionNotTaken);
    nextPosition = (int)next;
    setPositionState(next, positionReady);
    nextPositionShown = true;
    repaint();
    if (container != nullptr)
        container->limitReached(next >= measurementLimit());
    limitFlag = false;
}

void MeasurementWidget::onProcessingCompleted(unsigned index, bool failed)
{
    const int state = failed ? positionFailed : positionPassed;
    // A recomputation reports under the index of the removed position. It is handled apart from a
    // normal result, so it adds nothing to passedPositions and selects no new position.
    if (removing && index == removedPosition)
    {
        // The report ends the recomputation after a removal.
        if (processedEmptyAtRemoval)
        {
            setPositionState(index, state);
            processedEmptyAtRemoval = false;
        }
        removing = false;
        return;
    }
    setPositionState(index, state);
    if (!failed)
        passedPositions.push_back(index);
    // A position being measured still counts as free. If 2 is being measured while the result for
    // 1 arrives, selecting now would turn 2 back to ready; measurementFinished makes the choice
    // later.
    if (!measuring)
        selectNextPosition();
}

void MeasurementWidget::measurementStarted(const ovrin::MultiChannelMeasurement::Ptr&, int index)
{
    // A negative index stands for no marker, yet the measuring flag still changes, as it also
    // blocks removals and picks the hot microphone picture.
    if (index >= 0)
        setPositionState((unsigned)index, positionMeasuring);
    measuring = true;
    repaint();
}

void MeasurementWidget::measurementStopped(const ovrin::MultiChannelMeasurement::Ptr&, int index)
{
    // A stopped position becomes ready again and is not added to processedPositions, so it can be
    // measured anew.
    if (index >= 0)
        setPositionState((unsigned)index, positionReady);
    measuring = false;
    repaint();
}

void MeasurementWidget::measurementFinished(const ovrin::MultiChannelMeasurement::Ptr&, int index)
{
    if (index >= 0)
    {
        // The processing state and the list entry must both be in place before selectNextPosition,
        // or the position just recorded would be offered again.
        setPositionState((unsigned)index, positionProcessing);
        processedPositions.push_back((unsigned)index);
    }
    measuring = false;
    // Hidden first because selectNextPosition shows it again only when it finds a position below
    // the limit.
    nextPositionShown = false;
    repaint();
    selectNextPosition();
}

void MeasurementWidget::processingCompleted(int index, bool failed)
{
    if (index >= 0)
        onProcessingCompleted((unsigned)index, failed);
    repaint();
}

void MeasurementWidget::viewModeChanged(int mode)
{
    // The room must change first: layoutMicrophones reads the offsets of the room's current mode.
    if (room != nullptr)
        room->setViewMode(mode);
    roomButton->setViewMode(mode);
    repaint();
    for (auto& marker : microphones)
        marker->setViewMode(mode);
    layoutMicrophones();
    // The switch selects its entry without notification, so this does not come back through
    // onViewModeSelected.
    dimensionsSwitch->setViewMode(mode);
}

void MeasurementWidget::onViewModeSelected(int mode)
{
    if (container != nullptr)
        container->setViewMode(mode);
    else
        setViewMode(mode);
}

void MeasurementWidget::onMicrophoneClicked(unsigned index)
{
    clickedPosition = index;
    if (index < microphones.size() && microphones[index]->state == positionPassed)
    {
        const auto bounds = microphones[index]->getBounds();
        deleteButton->setTopLeftPosition(bounds.getRight(), bounds.getY());
        deleteButton->setVisible(true);
    }
    else
    {
        // Markers take no keyboard focus, so no focus loss hides the button of the marker clicked
        // before: left beside it, it would remove the position clicked now.
        deleteButton->setVisible(false);
    }
    deleteButton->clickConnection = deleteButton->clicked.connect([this] { removeMeasurement(); });
    positionSelected(index);
}

void MeasurementWidget::onMicrophoneFocusLost()
{
    deleteButton->setVisible(false);
}

void MeasurementWidget::mouseUp(const juce::MouseEvent& e)
{
    const auto at = e.getPosition();
    // A release inside a passed marker leaves the delete button as it is; anywhere else hides it.
    // The comparisons are strict, so a marker's left column and top row count as outside.
    for (const auto& marker : microphones)
    {
        const auto b = marker->getBounds();
        if (marker->state == positionPassed && b.getX() < at.x && at.x < b.getRight() && b.getY() < at.y &&
            at.y < b.getBottom())
            return;
    }
    deleteButton->setVisible(false);
}

bool MeasurementWidget::anyRoomPositionPassed() const
{
    // Extra markers beyond the room's own positions are not considered, even when they have
    // passed.
    for (int i = 0; i < roomPositionCount && i < (int)microphones.size(); ++i)
        if (microphones[(size_t)i]->state == positionPassed)
            return true;
    return false;
}

void MeasurementWidget::removeMeasurement()
{
    // Copied because another click may change clickedPosition while the confirmation is open; the
    // position asked about is the one removed.
    const unsigned u = clickedPosition;
    if (removing)
    {
        showBoxLater("Remove measurement",
                     "A measurement is being removed. Please, wait for it to complete and try again");
        return;
    }
    if (measuring || (container != nullptr && container->busy))
    {
        showBoxLater("Remove measurement",
                     "A measurement is being taken. Please, wait for it to complete and try again");
        return;
    }
    if (ovrin::OvrinFileManager::getInstance()->getDocument()->getMeasurement(u) == nullptr)
    {
        // Nothing is stored at that position: removing it would only throw away every channel's data.
        deleteButton->setVisible(false);
        return;
    }
    // The widget may be destroyed while the box is open, so the pointer is tested before any
    // member is used again.
    const juce::Component::SafePointer<MeasurementWidget> self(this);
    const bool confirmed =
        utility::dialogService().showOkCancelBox(juce::MessageBoxIconType::InfoIcon, "Delete measurement",
                                                 "Delete measurement " + juce::String(u + 1) + " ?");
    if (!confirmed || self == nullptr)
        return;

    setPositionState(u, positionNotTaken);
    // Removes every occurrence, since a position measured twice is listed twice.
    processedPositions.erase(std::remove(processedPositions.begin(), processedPositions.end(), u),
                             processedPositions.end());
    deleteButton->setVisible(false);

    auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
    document->removeMeasurement(u);
    document->clearQuickValidationData();
    // The channel results were computed with the removed measurement included, so the data of each
    // channel is dropped and its filters are marked invalid.
    const auto channels = document->channels.get();
    for (std::uint32_t c = 0; c < channels; ++c)
    {
        document->removeChannelData(c);
        document->getChannelFilters(c).valid = false;
    }

    // A handler of this signal may destroy the widget, hence the second test before members are
    // touched.
    measurementRemoved(u);
    if (self == nullptr)
        return;

    const auto ids = document->getMeasurementIds();
    const auto n = ids.size();
    const int minimum = SettingsManager::userSettings().getIntValue(settingkeys::minNumberOfMeasurements, 1);
    const bool sweetSpotKept = std::find(ids.begin(), ids.end(), 0u) != ids.end();
    // Recomputing needs position 0 among the remaining measurements. Removing 3 from 0, 1 and 3
    // leaves two: with a minimum of 2 the channels are recomputed, with a minimum of 3 the
    // workflow goes back. Removing 0 always sends it back.
    if (n > 0 && sweetSpotKept && u != 0)
    {
        if ((int)n < minimum)
        {
            // Nothing is recomputed, so the channels have no results: the later steps stay locked
            // until enough measurements were processed again.
            returnWorkflowToMeasurements();
            removing = false;
        }
        else
        {
            startRecomputation(u);
            removing = true;
        }
    }
    else
    {
        returnWorkflowToMeasurements();
        removing = false;
    }

    // onProcessingCompleted compares the reported index with this value to recognise the end of
    // the recomputation.
    removedPosition = u;
    processedEmptyAtRemoval = processedPositions.empty();
    if (!anyRoomPositionPassed())
        roomLockChanged(false);
}

void MeasurementWidget::startRecomputation(unsigned removed)
{
    auto* chain = VelumoDspManager::getInstance();
    // Held until the function returns, so the group and its jobs are set up under one lock.
    const std::lock_guard guard(chain->getLock());
    auto context = std::make_unique<DspJobContext>();
    context->document = ovrin::OvrinFileManager::getInstance()->getDocument();
    context->listener = MeasurementManager::getInstance();
    // Carries the removed position through the jobs, as there is no new measurement to name.
    context->measurementIndex = (int)removed;

    auto* jobs = DspJobManager::getInstance();
    const auto channels = context->document->channels.get();
    const auto group = jobs->createTask("CreateChannelDataJob");
    // The context must outlive this function because the completion callback receives it, so the
    // unique pointer gives up ownership before the group starts.
    auto* raw = context.release();
    jobs->startGroup(
        group, raw,
        [](std::uint32_t id, void* ctx, const DspJobErrors& errors)
        { VelumoDspManager::getInstance()->onCreateChannelDataDone(id, ctx, errors); },
        (int)(2 * channels));
    for (std::uint32_t c = 0; c < channels; ++c)
        jobs->addJob(new CreateChannelDataJob(group, c, raw->document), true);
}

void MeasurementWidget::layoutMicrophones()
{
    const int w = getWidth(), h = getHeight();
    static const std::vector<juce::Point<int>> none;
    const auto& offsets = room != nullptr ? room->currentPositions() : none;
    // Kept across iterations because each extra marker is placed relative to the one before it.
    int x = 0, y = 0;
    for (size_t i = 0; i < microphones.size(); ++i)
    {
        auto& marker = *microphones[i];
        const auto picture = marker.stateImage(marker.state);
        const int mw = picture.isValid() ? picture.getWidth() : 0;
        const int mh = picture.isValid() ? picture.getHeight() : 0;
        if ((int)i < roomPositionCount)
        {
            // A position without an offset in this view falls back to the centre point. At a width
            // of 800, an offset of -100 gives x = 300.
            const auto offset = i < offsets.size() ? offsets[i] : juce::Point<int>();
            x = w / 2 + offset.x;
            y = h / 2 + offset.y;
        }
        else if ((int)i == roomPositionCount)
        {
            // The first extra marker starts a row at the left edge, two marker heights and 10
            // pixels above the bottom: at height 600 with 40-pixel markers, y = 510.
            x = 0;
            y = h - 2 * mh - 10;
        }
        else
        {
            x = x + mw + 30;
            // With 40-pixel markers and a width of 800, x runs 0, 70, 140 and so on; 770 exceeds
            // 760, so that marker starts a new row 50 pixels higher. Rows therefore grow upwards.
            if (x > w - mw)
            {
                x = 0;
                y = y - mh - 10;
            }
        }
        marker.setBounds(x, y, mw, mh);
    }
}

void MeasurementWidget::resized()
{
    layoutMicrophones();
    // The layout has just moved the markers, so a visible delete button is put back at the top
    // right corner of its marker.
    if (deleteButton->isVisible() && clickedPosition < microphones.size())
    {
        const auto bounds = microphones[clickedPosition]->getBounds();
        deleteButton->setTopLeftPosition(bounds.getRight(), bounds.getY());
        deleteButton->setVisible(true);
    }
    dimensionsSwitch->setBounds(getWidth() / 2 - 160 / 2, getHeight() - 25, 160, 25);
}

void MeasurementWidget::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.setColour(juce::Colours::white);
    // Leaves a one-pixel border unfilled on each side.
    g.fillRect(1, 1, w - 2, h - 2);
    if (room != nullptr)
    {
        const auto picture = room->currentPicture();
        // Centred, then raised by 25 pixels: a picture 400 high in a view 600 high starts at y =
        // 75.
        if (picture.isValid())
            g.drawImageAt(picture, w / 2 - picture.getWidth() / 2 + 1, h / 2 - picture.getHeight() / 2 - 25);
    }
    // The pointer points at the selected room's button; a single room has no button column.
    if (container != nullptr && container->getNumRooms() > 1 && pointer.isValid())
    {
        // With three rooms in a container 600 high, each cell is 200 and the pointer's middle lies
        // 100 below highlightTop. The room count test above also rules out a division by zero.
        const int cell = container->getHeight() / container->getNumRooms();
        g.drawImageAt(pointer, 10, container->highlightTop + cell / 2 - pointer.getHeight() / 2);
    }
    // nextPosition is -1 until a position has been chosen, so the sign is tested before the
    // conversion to an unsigned index.
    if (nextPositionShown && nextPosition >= 0 && (size_t)nextPosition < microphones.size())
    {
        const auto& picture = measuring ? hotMicActive : hotMic;
        const auto bounds = microphones[(size_t)nextPosition]->getBounds();
        if (picture.isValid())
            g.drawImageAt(picture, bounds.getX() - 2, bounds.getY() - 25);
    }
}
