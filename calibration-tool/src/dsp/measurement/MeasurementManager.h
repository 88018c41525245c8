#pragma once

#include "dsp/measurement/MeasurementMessages.h"
#include "dsp/measurement/MeasurementsListener.h"
#include "utils/messaging/ExecuteFunctionMessageHandler.h"
#include "utils/messaging/MessageListenerHandler.h"
#include "utils/singleton/OvrinSingleton.h"

#include <juce_core/juce_core.h>
#include <velumo_io/Device.h>

#include <mutex>

/**
    The process-wide starter of measurements and the relay of their events.

    On the message thread startMeasurementSequence checks that a measurement can start, prepares the
    playback device (capture, stimulus parameters, device filtering) and queues one MeasurementJob on
    the manager's own pool of two threads. The run and the job chain report through the
    MeasurementsListenerAsync operations, which only post a message; on the message thread each
    message is handed to every registered MeasurementsListener, and measurement errors are shown as
    message boxes.

    Stopping a measurement: under getLock(), removeAllJobs (true, 5000) on the manager; the run ends
    promptly when asked to.
*/
class MeasurementManager : public Ovrin::Singleton<MeasurementManager>,
                           public MeasurementsListenerAsync,
                           public juce::ThreadPool,
                           public utility::MessageListenerHandler<MeasurementErrorMessage>,
                           public utility::MessageListenerHandler<LogEntryMessage>,
                           public utility::MessageListenerHandler<StartedStimulusMessage>,
                           public utility::MessageListenerHandler<StoppedStimulusMessage>,
                           public utility::MessageListenerHandler<StartedMeasurementMessage>,
                           public utility::MessageListenerHandler<StoppedMeasurementMessage>,
                           public utility::MessageListenerHandler<FinishedMeasurementMessage>,
                           public utility::MessageListenerHandler<CompletedProcessingMessage>,
                           public utility::ExecuteFunctionMessageHandler
{
public:
    /** Interrupts a running measurement (waiting up to 5 s), then deletes the pool. */
    ~MeasurementManager() override;

    /** Appends a listener (a listener added twice gets every event twice). Message thread. */
    void addListener(MeasurementsListener* listener);
    /** Removes every occurrence of the listener. Message thread. */
    void removeListener(MeasurementsListener* listener);

    /** Checks, prepares and queues a measurement run for the listening position measurementIndex.
        True when the run was queued; a refusal returns false, having shown a box where the user
        must be told why. Message thread. */
    bool startMeasurementSequence(int measurementIndex);

    /** Ends a queued or running measurement: removes the pool's jobs, asking the running one to
        exit and waiting up to 5000 ms for it. True when no job is left. Message thread. */
    bool stopMeasurement();

    /** The manager's lock: held while a measurement starts or stops and while listeners change. */
    std::recursive_mutex& getLock() noexcept { return lock; }

    /** The stimulus parameters of the device's sweep at rate, parsed from its query answer: pairs
        key=value joined by ";" (keys ignore case; a later key replaces an earlier one; a piece
        without exactly one "=" is ignored). */
    static juce::StringPairArray parseStimulusParameters(const juce::String& reply);

    // MeasurementsListenerAsync: each posts one message. Any thread.
    void stimulusStarted(int channel) override;
    void stimulusStopped() override;
    void measurementStarted(const ovrin::MultiChannelMeasurement::Ptr& measurement, int index) override;
    void measurementStopped(const ovrin::MultiChannelMeasurement::Ptr& measurement, int index) override;
    void measurementFinished(const ovrin::MultiChannelMeasurement::Ptr& measurement, int index) override;
    void processingCompleted(int index, bool failed) override;
    void logEntry(const juce::String& text) override;

    /** Posts a MeasurementErrorMessage (severity 2 error, 3 notice). Any thread. */
    void postError(const juce::String& text, int severity);

    // The relay. Message thread.
    void handleMessage(const MeasurementErrorMessage& message) override;
    void handleMessage(const LogEntryMessage& message) override;
    void handleMessage(const StartedStimulusMessage& message) override;
    void handleMessage(const StoppedStimulusMessage& message) override;
    void handleMessage(const StartedMeasurementMessage& message) override;
    void handleMessage(const StoppedMeasurementMessage& message) override;
    void handleMessage(const FinishedMeasurementMessage& message) override;
    void handleMessage(const CompletedProcessingMessage& message) override;
    using utility::ExecuteFunctionMessageHandler::handleMessage;

private:
    friend class Ovrin::Singleton<MeasurementManager>;
    MeasurementManager();

    /** Steps of startMeasurementSequence; each false is a refusal. Lock held. */
    bool checkCapture();
    /** The capture records at the project's capture rate (the playback device at its own rate). */
    bool checkCaptureRate(std::uint32_t projectRate, std::uint32_t playbackRate);
    bool queryStimulusParameters(velumo_io::Device& device, const juce::String& deviceName,
                                 std::uint32_t playbackRate, juce::StringPairArray& parameters);
    void switchFilteringOff(velumo_io::Device& device, const juce::String& deviceName);

    template <typename Call> void relay(Call call);

    std::recursive_mutex lock;
    juce::Array<MeasurementsListener*> listeners;

    JUCE_DECLARE_NON_COPYABLE(MeasurementManager)
};
