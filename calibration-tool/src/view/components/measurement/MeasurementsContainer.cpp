/*
 * Builds one room view per configured room type, shows one of them and passes events between it
 * and the rest of the tool. A project load reaches createRoomWidgets, which fills the rooms map,
 * picks the room stored in the document, restores its measured positions and ends in selectRoom. A
 * press on a room button reaches selectRoom as well. The rooms map and selectedRoom are the shared
 * state: getSelectedRoomView looks one up in the other, and the measurement events go to the view
 * it finds or are dropped when there is none.
 */
#include "view/components/measurement/MeasurementsContainer.h"

#include "model/OvrinFileManager.h"
#include "model/proxy/DataProxy.h"
#include "utils/features/FeatureHolder.h"
#include "utils/features/FeatureKeys.h"

namespace
{
MeasurementsContainer::RoomListSource& roomListSource()
{
    // Created on first use, so setRoomListSource can be called before a container exists.
    static MeasurementsContainer::RoomListSource source;
    return source;
}

juce::String currentRoomList()
{
    // An empty std::function tests as false, so the feature is read until a source is set.
    if (const auto& source = roomListSource())
        return source();
    return FeatureHolder::get(featurekey::seatingLayouts, "Chair;Sofa;Auditorium").toString();
}
} // namespace

// A new source counts from the next rebuild on, since rooms already built stay. Passing an empty
// function brings the feature's list back.
MeasurementsContainer::RoomListSource MeasurementsContainer::setRoomListSource(RoomListSource source)
{
    auto previous = std::move(roomListSource());
    roomListSource() = std::move(source);
    return previous;
}

MeasurementsContainer::MeasurementsContainer()
{
    setViewModeSilently(BasicRoom::initialViewMode(*this));
    createRoomWidgets(true);
    documentLoadedConnection =
        ovrin::DataProxy::getInstance()->channelsReloaded.connect([this] { createRoomWidgets(true); });
}

MeasurementsContainer::~MeasurementsContainer()
{
    // The load signal goes first so that it can't start a rebuild during the teardown. The views
    // are shared, so one may outlive the container: its back pointer is cleared here.
    documentLoadedConnection.disconnect();
    roomConnections.clear();
    removeAllChildren();
    for (auto& [type, view] : rooms)
        view->container = nullptr;
}

int MeasurementsContainer::placeOf(ERoomType type) const
{
    int place = 0;
    for (const auto& [t, view] : rooms)
    {
        if (t == type)
            return place;
        ++place;
    }
    return -1;
}

MeasurementWidget* MeasurementsContainer::getSelectedRoomView() const
{
    const auto found = rooms.find(selectedRoom);
    return found != rooms.end() ? found->second.get() : nullptr;
}

bool MeasurementsContainer::createRoomWidgets(bool force)
{
    auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
    const int channels = (int)document->channels.get();
    bool rebuilt = false;
    // A call without force keeps the views and their state as long as the channel count is the
    // same, and only restores and selects again.
    if (force || channels != channelCount || rooms.empty())
    {
        channelCount = channels;
        // The old views are disconnected and detached before the map lets go of them, because
        // another owner may keep a view alive after rooms.clear().
        roomConnections.clear();
        removeAllChildren();
        for (auto& [type, view] : rooms)
            view->container = nullptr;
        rooms.clear();

        for (const auto type : roomTypesOf(currentRoomList()))
            addRoom(type, std::make_shared<MeasurementWidget>(buildRoom(type)));
        for (auto& [type, view] : rooms)
        {
            roomConnections.emplace_back(
                view->positionSelected.connect([this](unsigned p) { forwardPositionSelected(p); }));
            roomConnections.emplace_back(
                view->measurementRemoved.connect([this](unsigned id) { forwardMeasurementRemoved(id); }));
        }
        // With a single room there is nothing to choose, and resized gives the button column no
        // width.
        if (rooms.size() == 1)
            rooms.begin()->second->roomButton->setVisible(false);
        // A rebuilt room view starts again in the initial view mode, like its room and its switch.
        const int initial = BasicRoom::initialViewMode(*this);
        setViewModeSilently(initial);
        viewModeChanged(initial);
        rebuilt = true;
    }

    // A project whose room was not built (another edition's room list) shows the first built room.
    const int stored = document->roomType.get();
    // The map is ordered by ERoomType, so the fallback is the lowest type built, not the first in
    // the list. selectRoom below then stores this choice in the document.
    if (!rooms.empty())
    {
        selectedRoom = rooms.begin()->first;
        for (const auto& [type, view] : rooms)
            if ((int)type == stored)
                selectedRoom = type;
    }
    // The positions are restored before selectRoom, because that call ends by asking the view for
    // its next position.
    restoreMeasuredPositions();
    selectRoom(selectedRoom);

    // A freshly loaded project with measurements keeps its room: the other buttons take no press.
    // The lock acts on the mouse only, and selectRoom itself still works.
    if (auto* view = getSelectedRoomView(); view != nullptr && !view->passedPositions.empty() && force)
        setRoomButtonsLocked(true);
    return rebuilt;
}

void MeasurementsContainer::restoreMeasuredPositions()
{
    auto* view = getSelectedRoomView();
    if (view == nullptr)
        return;
    view->processedPositions.clear();
    view->passedPositions.clear();
    // The load checks refuse a project with an id beyond the bound; any other document shows only the
    // positions below it, so an id of billions cannot make billions of markers.
    std::vector<unsigned> ids;
    for (const auto id : ovrin::OvrinFileManager::getInstance()->getDocument()->getMeasurementIds())
        if (id < ovrin::OvrinDocument::maxMeasurementPositions)
            ids.push_back(id);
    if (ids.empty())
        return;
    view->passedPositions = ids;
    // Positions up to the last id count as processed even where an id is absent. Ids 0 and 2 give
    // processed 0, 1, 2 but passed 0, 2.
    for (unsigned i = 0; i <= ids.back(); ++i)
        view->processedPositions.push_back(i);
    view->showPassedPositions(ids);
}

void MeasurementsContainer::addRoom(ERoomType type, std::shared_ptr<MeasurementWidget> view)
{
    // This connection is held by the container, the button's by the button itself. Both capture
    // this, so they must end before the container does.
    roomConnections.emplace_back(
        view->roomLockChanged.connect([this](bool locked) { setRoomButtonsLocked(locked); }));
    view->container = this;
    view->roomButton->connection =
        view->roomButton->clicked.connect([this, type](MeasurementWidget*) { selectRoom(type); });
    rooms[type] = view;
    addAndMakeVisible(*view->roomButton);
    resized();
}

void MeasurementsContainer::selectRoom(ERoomType type)
{
    const auto next = rooms.find(type);
    if (next == rooms.end())
        return;
    // When type is already selected, previous and next are the same view. The old selection is
    // cleared before the new one is set, so the button still ends up selected.
    if (auto* previous = getSelectedRoomView())
    {
        removeChildComponent(previous);
        previous->roomButton->selected = false;
        previous->roomButton->repaint();
        previous->resized();
    }
    selectedRoom = type;
    auto& view = *next->second;
    view.roomButton->selected = true;
    view.roomButton->repaint();
    const int n = (int)rooms.size();
    highlightTop = placeOf(type) * (getHeight() / n);
    resized();
    addAndMakeVisible(view);
    view.repaint();
    view.selectNextPosition();
    repaint();

    auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
    document->roomType = (int32_t)type;
}

void MeasurementsContainer::selectNextPosition()
{
    if (auto* view = getSelectedRoomView())
        view->selectNextPosition();
}

void MeasurementsContainer::setRoomButtonsLocked(bool locked)
{
    for (auto& [type, view] : rooms)
    {
        view->roomButton->locked = locked;
        view->roomButton->repaint();
    }
}

void MeasurementsContainer::stimulusStarted(int channel)
{
    if (auto* view = getSelectedRoomView())
        view->stimulusStarted(channel);
}

void MeasurementsContainer::stimulusStopped()
{
    if (auto* view = getSelectedRoomView())
        view->stimulusStopped();
}

void MeasurementsContainer::measurementStarted(const ovrin::MultiChannelMeasurement::Ptr& measurement,
                                               int index)
{
    // The stopped and finished handlers below don't lift this lock. It ends when roomLockChanged
    // delivers false or another caller unlocks the buttons.
    setRoomButtonsLocked(true);
    if (auto* view = getSelectedRoomView())
        view->measurementStarted(measurement, index);
}

void MeasurementsContainer::measurementStopped(const ovrin::MultiChannelMeasurement::Ptr& measurement,
                                               int index)
{
    if (auto* view = getSelectedRoomView())
        view->measurementStopped(measurement, index);
}

void MeasurementsContainer::measurementFinished(const ovrin::MultiChannelMeasurement::Ptr& measurement,
                                                int index)
{
    if (auto* view = getSelectedRoomView())
        view->measurementFinished(measurement, index);
}

void MeasurementsContainer::processingCompleted(int index, bool failed)
{
    // A negative index is dropped before the cast, which would turn -1 into 4294967295.
    if (auto* view = getSelectedRoomView(); view != nullptr && index >= 0)
        view->onProcessingCompleted((unsigned)index, failed);
}

void MeasurementsContainer::logEntry(const juce::String& text)
{
    if (auto* view = getSelectedRoomView())
        view->logEntry(text);
}

void MeasurementsContainer::viewModeChanged(int mode)
{
    for (auto& [type, view] : rooms)
        view->setViewMode(mode);
}

void MeasurementsContainer::resized()
{
    const int w = getWidth(), h = getHeight();
    const int n = (int)rooms.size();
    if (n == 0)
        return;
    // During a rebuild addRoom lays out before the new selection is made, so placeOf may return
    // -1. The highlight then starts at the top instead of above it.
    highlightTop = std::max(0, placeOf(selectedRoom)) * (h / n);
    const int column = n < 2 ? 0 : columnWidth;
    int i = 0;
    for (auto& [type, view] : rooms)
    {
        // All views get the same bounds, including those not shown, so a later selection finds its
        // view already sized.
        view->setBounds(column, 0, w - column, h);
        view->roomButton->setBounds(0, i * (h / n), column, h / n);
        ++i;
    }
}

void MeasurementsContainer::paint(juce::Graphics& g)
{
    const int n = (int)rooms.size();
    if (n < 2)
        return;
    const int h = getHeight();
    const int cell = h / n;
    const int top = highlightTop;
    const auto white = juce::Colours::white;
    const float x = (float)columnWidth;
    // The grey lines frame the selected cell and leave its right side open towards the room view.
    // With three rooms, height 300 and the second selected, top is 100: the vertical line runs
    // from 0 to 100 and from 200 to 300.
    g.fillAll(white);
    g.setGradientFill(juce::ColourGradient(white, x, 0.0f, columnGrey, x, (float)top, false));
    g.fillRect(columnWidth, 0, 1, top);
    g.setGradientFill(juce::ColourGradient(columnGrey, x, (float)(top + cell), white, x, (float)h, false));
    g.fillRect(columnWidth, top + cell, 1, h - top - cell);
    g.setGradientFill(juce::ColourGradient(white, 1.0f, 0.0f, columnGrey, x, 0.0f, false));
    // For the first cell the upper line is moved to row -1, outside the component, so it isn't
    // seen.
    g.fillRect(1, top == 0 ? -1 : top, columnWidth - 1, 1);
    g.fillRect(1, top + cell, columnWidth - 1, 1);
}
