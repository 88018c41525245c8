#pragma once

#include "dsp/measurement/MeasurementsListener.h"
#include "view/components/measurement/BasicRoom.h"
#include "view/components/measurement/DView.h"
#include "view/components/measurement/DimensionsSwitch.h"
#include "view/components/measurement/MeasurementWidgetButton.h"
#include "view/components/measurement/Microphone.h"
#include "view/components/measurement/MicrophoneDeleteButton.h"

#include <boost/signals2/signal.hpp>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class MeasurementsContainer;

/** The markers of a room view and the positions measured in it. */
class MicrophonesHolder
{
public:
    virtual ~MicrophonesHolder() = default;

    /** Creates the marker with that index and appends it. */
    virtual void createMicrophone(unsigned index) = 0;
    /** Appends the marker with that index (the current number of markers) and lays the markers out. */
    virtual void addMicrophone(const unsigned& index) = 0;

    /** The markers; the one at place i has index i. */
    std::vector<std::shared_ptr<Microphone>> microphones;
    /** Positions whose recording finished, in finishing order (a position measured twice twice). */
    std::vector<unsigned> processedPositions;
    /** Positions processed without failure, in completion order. */
    std::vector<unsigned> passedPositions;
    /** The marker clicked last. */
    unsigned clickedPosition = 0;
    /** The number of marker offsets of the room (9 for every built-in room). */
    int roomPositionCount = 0;
};

/**
    The room view of one listening area: the room's picture in the current view mode, one marker per
    listening position, the hot microphone above the position measured next, the view switch and
    the delete button of a measured position. Keeps the position states, chooses the next free
    position under the measurement limit, follows the measurement events the rooms container passes
    on, and removes a stored measurement on the user's request (the project, the recomputation of the
    channel data and the workflow steps). Message thread.
*/
class MeasurementWidget : public juce::Component,
                          public MicrophonesHolder,
                          public MeasurementsListener,
                          public DView
{
public:
    explicit MeasurementWidget(std::shared_ptr<BasicRoom> shownRoom);
    ~MeasurementWidget() override;

    void createMicrophone(unsigned index) override;
    void addMicrophone(const unsigned& index) override;

    /** The position the next measurement should use. */
    unsigned nextFreePosition() const;
    /** Marks the next free position READY, or sets the limit flag when it is at the limit. */
    void selectNextPosition();
    /** The result of processing a position (also the end of the recomputation after a removal). */
    void onProcessingCompleted(unsigned index, bool failed);
    /** Sets the state of marker index (when it exists) and repaints it. */
    void setPositionState(unsigned index, int state);
    /** The restore of stored positions: marks each id PASSED, adding the markers up to the highest
        one first, and lays the markers out once. */
    void showPassedPositions(const std::vector<unsigned>& ids);
    /** The state of marker index; NOT TAKEN when there is none. */
    int positionState(unsigned index) const;

    void stimulusStarted(int) override {}
    void stimulusStopped() override { repaint(); }
    void measurementStarted(const ovrin::MultiChannelMeasurement::Ptr& measurement, int index) override;
    void measurementStopped(const ovrin::MultiChannelMeasurement::Ptr& measurement, int index) override;
    void measurementFinished(const ovrin::MultiChannelMeasurement::Ptr& measurement, int index) override;
    void processingCompleted(int index, bool failed) override;
    void logEntry(const juce::String&) override {}

    /** Passes the mode to the room, the room button, the markers and the switch. */
    void viewModeChanged(int mode) override;

    /** The switch's pick: sets the mode on the container, which passes it to every room view. */
    void onViewModeSelected(int mode);
    void onMicrophoneClicked(unsigned index);
    void onMicrophoneFocusLost();
    /** The delete button's action for clickedPosition: refuses while a removal, a measurement or a
        DSP job runs; asks; changes the project and starts the recomputation or sets the workflow
        back. */
    void removeMeasurement();

    void layoutMicrophones();
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    /** The measurement limit: "MaxNumberOfMeasurements" truncated, as an unsigned 32-bit number, at
        most ovrin::OvrinDocument::maxMeasurementPositions. */
    static unsigned measurementLimit();

    boost::signals2::signal<void(bool)> roomLockChanged;
    boost::signals2::signal<void(unsigned)> positionSelected;
    boost::signals2::signal<void(unsigned)> measurementRemoved;

    std::shared_ptr<MeasurementWidgetButton> roomButton;
    std::shared_ptr<BasicRoom> room;
    std::shared_ptr<DimensionsSwitch> dimensionsSwitch;
    MeasurementsContainer* container = nullptr;
    std::shared_ptr<MicrophoneDeleteButton> deleteButton;
    juce::Image hotMic, hotMicActive, pointer;

    bool nextPositionShown = false;
    int nextPosition = -1;
    bool measuring = false;
    bool removing = false;
    bool processedEmptyAtRemoval = false;
    unsigned removedPosition = 0;
    bool limitFlag = false;

private:
    /** The recomputation of every channel's data after a removal. */
    void startRecomputation(unsigned removed);
    bool anyRoomPositionPassed() const;

    boost::signals2::scoped_connection switchConnection;
    std::vector<boost::signals2::scoped_connection> markerConnections;

    JUCE_DECLARE_NON_COPYABLE(MeasurementWidget)
};
