#pragma once

#include "dsp/measurement/MeasurementsListener.h"
#include "view/components/measurement/BasicRoom.h"
#include "view/components/measurement/DView.h"
#include "view/components/measurement/MeasurementWidget.h"

#include <boost/signals2/signal.hpp>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>

/**
    One room view per listening area the configuration offers, the view of the selected area and, with
    two or more areas, a column of room buttons on its left. Builds the rooms, restores the measured
    positions of the project into the selected room view, keeps the selected area in the project and
    passes the measurement events on to the selected room view. Message thread.
*/
class MeasurementsContainer : public juce::Component, public MeasurementsListener, public DView
{
public:
    /** Builds the rooms, and rebuilds them on every project load. */
    MeasurementsContainer();
    ~MeasurementsContainer() override;

    /** Rebuilds the rooms when forced, when the project's channel count changed or when there are
        none, then restores the project's measured positions and selects the project's room (the first
        built room when the project's room was not built). True exactly when it rebuilt. */
    bool createRoomWidgets(bool force);
    /** Shows the room view of type (nothing when that room was not built) and stores the type in the
        project. */
    void selectRoom(ERoomType type);
    /** selectNextPosition of the selected room view. */
    void selectNextPosition();
    void addRoom(ERoomType type, std::shared_ptr<MeasurementWidget> view);
    void setRoomButtonsLocked(bool locked);
    void forwardPositionSelected(unsigned position) { positionSelected(position); }
    void forwardMeasurementRemoved(unsigned id) { measurementRemoved(id); }

    /** The room view of the selected room; null when no room was built. */
    MeasurementWidget* getSelectedRoomView() const;
    int getNumRooms() const { return (int)rooms.size(); }
    const std::map<ERoomType, std::shared_ptr<MeasurementWidget>>& getRooms() const { return rooms; }

    void stimulusStarted(int channel) override;
    void stimulusStopped() override;
    void measurementStarted(const ovrin::MultiChannelMeasurement::Ptr& measurement, int index) override;
    void measurementStopped(const ovrin::MultiChannelMeasurement::Ptr& measurement, int index) override;
    void measurementFinished(const ovrin::MultiChannelMeasurement::Ptr& measurement, int index) override;
    void processingCompleted(int index, bool failed) override;
    void logEntry(const juce::String& text) override;
    /** Sets the mode on every room view. */
    void viewModeChanged(int mode) override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    /** Where the room list comes from; by default the runtime feature (tests replace it). Returns the
        previous source. */
    using RoomListSource = std::function<juce::String()>;
    static RoomListSource setRoomListSource(RoomListSource source);

    /** Raised by the selected room view when it picks a next position: false below the limit, true
        when the next free position is at the limit. */
    boost::signals2::signal<void(bool)> limitReached;
    boost::signals2::signal<void(unsigned)> positionSelected;
    boost::signals2::signal<void(unsigned)> measurementRemoved;

    int columnWidth = 135;
    juce::Colour columnGrey{0xffd9d9d9};
    ERoomType selectedRoom = roomSofa;
    int channelCount = 0;
    int highlightTop = 0;
    /** Set while DSP jobs run: the room views refuse removals. */
    bool busy = false;

private:
    /** The place of type among the built rooms; -1 when it was not built. */
    int placeOf(ERoomType type) const;
    void restoreMeasuredPositions();

    std::map<ERoomType, std::shared_ptr<MeasurementWidget>> rooms;
    std::vector<boost::signals2::scoped_connection> roomConnections;
    boost::signals2::scoped_connection documentLoadedConnection;

    JUCE_DECLARE_NON_COPYABLE(MeasurementsContainer)
};
