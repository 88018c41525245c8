#pragma once

#include "dsp/measurement/MeasurementsListener.h"
#include "utils/binding/ButtonListenerHandler.h"
#include "utils/messaging/MessageListenerHandler.h"
#include "view/components/CurrentDeviceLabel.h"
#include "view/components/StandardButton.h"
#include "view/components/VULevelMeter.h"
#include "view/components/WaveFormComponent.h"
#include "view/components/measurement/MeasurementsContainer.h"

#include <boost/signals2/connection.hpp>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

/** A measurement started; the waveform display follows its recording. */
class MeasurementStartedMessage : public juce::Message
{
public:
    explicit MeasurementStartedMessage(ovrin::MultiChannelMeasurement::Ptr m) : measurement(std::move(m)) {}
    const ovrin::MultiChannelMeasurement::Ptr measurement;
};

/** A measurement ended without a usable recording. */
class MeasurementStoppedMessage : public juce::Message
{
public:
    explicit MeasurementStoppedMessage(ovrin::MultiChannelMeasurement::Ptr m) : measurement(std::move(m)) {}
    const ovrin::MultiChannelMeasurement::Ptr measurement;
};

/** A measurement's recording is complete. */
class MeasurementCompletedMessage : public juce::Message
{
};

/** The processing of a position ended. */
class ProcessingCompletedMessage : public juce::Message
{
public:
    ProcessingCompletedMessage(int position, bool processingFailed)
        : index(position), failed(processingFailed)
    {
    }
    const int index;
    const bool failed;
};

/**
    The content of the measurements page: numbered step instructions, the rooms container with the
    room view of the selected listening area, the Start/Stop button, the line naming the current
    playback device, the microphone level meter and the waveform display of the current or a selected
    recording. Start measures the next free position of the selected room; Stop asks the running
    measurement to end and returns at once. Follows the measurement events and re-posts four of them to
    itself, so that its reactions run after every listener was told. Message thread.
*/
class MeasurementPageComponent : public juce::Component,
                                 public MeasurementsListener,
                                 public utility::MessageListenerHandler<MeasurementCompletedMessage>,
                                 public utility::MessageListenerHandler<MeasurementStartedMessage>,
                                 public utility::MessageListenerHandler<MeasurementStoppedMessage>,
                                 public utility::MessageListenerHandler<ProcessingCompletedMessage>
{
public:
    /** Builds the children and registers the page, then the rooms container, with the measurement
        manager. */
    MeasurementPageComponent();
    /** Removes the rooms container and the page from the measurement manager's listeners. */
    ~MeasurementPageComponent() override;

    /** Start: the limit box at the limit, "IMPORTANT!" before position 0, then the start request;
        the button becomes Stop when the manager queued the measurement. */
    void startMeasurement();
    /** Stop: asks the measurement manager to end its measurement and returns without waiting; the
        button becomes Start when the manager reports the measurement stopped. */
    void stopMeasurement();
    /** Turns the button back into Start and stops the waveform display's following. */
    void resetStartButton();

    void onLimitReached(bool reached);
    /** Shows the stored recording of position (nothing while a recording is in progress). */
    void showPositionRecording(unsigned position);
    void onMeasurementRemoved(unsigned id);
    void clearWaveform();

    void stimulusStarted(int) override {}
    void stimulusStopped() override {}
    void measurementStarted(const ovrin::MultiChannelMeasurement::Ptr& measurement, int index) override;
    void measurementStopped(const ovrin::MultiChannelMeasurement::Ptr& measurement, int index) override;
    void measurementFinished(const ovrin::MultiChannelMeasurement::Ptr& measurement, int index) override;
    void processingCompleted(int index, bool failed) override;
    void logEntry(const juce::String&) override {}

    void handleMessage(const MeasurementCompletedMessage&) override;
    void handleMessage(const MeasurementStartedMessage& message) override;
    void handleMessage(const MeasurementStoppedMessage&) override;
    void handleMessage(const ProcessingCompletedMessage& message) override;

    void paint(juce::Graphics&) override {}
    void resized() override;

    StandardButton& getStartButton() { return *startButton; }
    WaveFormComponent& getWaveform() { return *waveform; }
    MeasurementsContainer& getRooms() { return *rooms; }
    VULevelMeter& getLevelMeter() { return *levelMeter; }
    CurrentDeviceLabel& getCurrentDeviceLabel() { return currentDevice; }
    const std::vector<std::unique_ptr<juce::Label>>& getStepLabels() const { return stepLabels; }

private:
    void buildStepLabels();
    void setButtonAction(bool start);

    std::unique_ptr<StandardButton> startButton;
    std::unique_ptr<WaveFormComponent> waveform;
    std::unique_ptr<MeasurementsContainer> rooms;
    std::unique_ptr<VULevelMeter> levelMeter;
    CurrentDeviceLabel currentDevice;
    std::vector<std::unique_ptr<juce::Label>> stepLabels;
    utility::ButtonListenerHandler buttonBinding;
    std::vector<boost::signals2::scoped_connection> connections;

    JUCE_DECLARE_NON_COPYABLE(MeasurementPageComponent)
};
