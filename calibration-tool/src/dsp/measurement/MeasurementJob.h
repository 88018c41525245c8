#pragma once

#include "audio/events/EventFifo.h"
#include "dsp/measurement/DeviceErrorWatch.h"
#include "dsp/toolbox/ToolboxVector.h"
#include "model/OvrinDocument.h"
#include "model/records/Measurement.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>
#include <velumo_io/Device.h>
#include <velumo_io/IStimulusCallback.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class MeasurementManager;

/**
    One measurement at one listening position, run once on a thread of the measurement manager's
    pool: it builds the measurement and its capture buffer, has the playback device play the sweep on
    every channel in turn (each channel "Periods" times, then channel 0 once more) while the capture
    manager records the microphone into the buffer, follows both every 200 ms, and hands a complete
    recording to the job chain. Progress and failures reach the page through the manager.

    The device reports stimulus starts and ends through IStimulusCallback on a thread of its own; the
    job queues them in its event ring without locking and drains the ring on its own thread.

    A recording is handed to the processing only when it is complete and clean: a stop, a capture
    that ended early, capture overflows or a device failure during the take end the run without a
    stored position. What the device reported before the take (a call of the levels page, the
    filtering switch before the start, a stop outside a take) is not the take's: the take starts by
    taking it. A stimulus-state query that fails once is asked again; only one that fails twice in a
    row refuses the take, as a failed stop of its stimulus does.
*/
class MeasurementJob : public juce::ThreadPoolJob,
                       public velumo_io::IStimulusCallback,
                       private juce::Thread::Listener
{
public:
    enum EState
    {
        State_kInit = 0,
        State_kPlaying = 1,
        State_kCapturing = 2,
        State_kRecorded = 3,
        State_kRecordedFromFile = 4,
        State_kStopping = 5,
        State_kStopped = 6,
        State_kDone = 7,
        State_kDumpWave = 8
    };

    /** Texts the run shows. */
    static const juce::String parametersLackingText;
    static const juce::String captureFailedText;
    static const juce::String captureStoppedText;
    static const juce::String stoppedText;
    /** The line below a device failure that refused a take. */
    static const juce::String measureAgainText;

    /** The file a user may put in the "Wav" folder to replace the next recording. */
    static const juce::String overrideFileName;

    MeasurementJob(MeasurementManager* manager, int measurementIndex,
                   const juce::StringPairArray& stimulusParameters);
    ~MeasurementJob() override;

    /** The whole run. Pool thread. */
    JobStatus runJob() override;

    // velumo_io::IStimulusCallback: the device's thread; each queues one record and returns.
    void stimulusStarted(unsigned int channel) override;
    void stimulusFinished(unsigned int channel) override;
    void stimulusCompleted() override;

    /** The channels in playing order: each of channels iterations times, then channel 0. */
    static std::vector<unsigned int> channelSequence(unsigned int channels, unsigned int iterations);

    /** The length of a recording and its parts, in samples. */
    struct FrameBudget
    {
        std::uint64_t slack = 0;   ///< D: the longest delays between and before the channels
        std::int32_t preRoll = 0;  ///< Q: a quarter of a second before the capture start
        std::uint64_t played = 0;  ///< B: every period of the sequence, slack and pre-roll
        std::uint32_t latency = 0; ///< T: the device's stimulus latency at the playback rate
        std::uint64_t frames = 0;  ///< F: samples to capture at the capture rate
    };

    /** F and its parts for a sequence of entries periods of sweep + silence samples at playbackRate;
        sameClock when the playback device records itself, otherwise the recording is at captureRate.
        The run passes only latencies checkLatency accepts; of others, a negative one or one that is
        not a number counts as 0 and a larger one as maxStimulusLatencyMs. Counted in 64 bits,
        saturating at the largest value; the run refuses an F above the largest int, which no
        recording holds. */
    static FrameBudget expectedFrames(std::uint32_t playbackRate, std::uint32_t sweep, std::uint32_t silence,
                                      std::uint32_t entries, bool sameClock, std::uint32_t captureRate,
                                      double latencyMs, double maxInterChannelDelayMs,
                                      double maxInitialDelayMs);

    /** The longest stimulus latency a device may report: far beyond any real output path. */
    static constexpr double maxStimulusLatencyMs = 10000.0;

    /** Why a stimulus latency the device reports (ms) cannot be counted in the recording: not a
        number, infinite or above maxStimulusLatencyMs; empty when it can (a negative one counts as 0). */
    static juce::String checkLatency(double latencyMs);

    /** Why a device's sweep cannot be played at playbackRate; empty when it can. */
    static juce::String checkStimulus(const ovrin::MultiChannelMeasurement::SStimulusParameters& stimulus,
                                      std::uint32_t playbackRate);

    /** The dump's file name without extension. */
    static juce::String dumpFileName(int measurementIndex, std::uint32_t playbackRate,
                                     std::uint32_t captureRate, bool stopped);

    /** Hands the queued stimulus events, in order, to the handlers registered on the measurement
        transport. The ring's one consumer: the run's thread while the job runs. */
    void drainStimulusEvents();

    /** The run state; for tests. */
    int getState() const noexcept { return state.load(); }

private:
    void exitSignalSent() override;

    /** The steps until the run is done. */
    void runSteps();
    /** Ends a run that failed with an exception. */
    void abandon(const char* reason);

    // One step per state.
    void initStep();
    void playingStep();
    void capturingStep();
    void recordedStep();
    void stopStep();
    void stoppedStep();
    void dumpStep();

    bool prepareRecording();
    bool readOverrideFile();
    bool playStimulus();
    void startProcessing();
    juce::String recordingProblems();
    void reportProgress();
    void fail(const juce::String& text);
    /** Shows, once per run, that the capture's stream stopped, with the reason its device gives. */
    void reportCaptureLoss();
    /** Ends a run that cannot start: the error is shown and the listeners hear that it stopped. */
    void refuse(const juce::String& text);
    void pause();
    void stopDeviceStimulus();
    /** Takes what the device reported before the take; from now on its failures are the take's. */
    void watchDeviceErrors();
    /** What the device reported since the previous reading of this take; empty before the take. */
    juce::String deviceErrorsOfTheTake();

    std::atomic<int> state{State_kInit};
    MeasurementManager* const manager;
    const int measurementIndex;
    EventFifo events;
    const juce::StringPairArray stimulusParameters;

    ovrin::OvrinDocument::Ptr document;
    ovrin::MultiChannelMeasurement::Ptr measurement;
    ovrin::CaptureData::Ptr capture;
    std::vector<unsigned int> sequence;
    FrameBudget budget;
    std::uint32_t playbackRate = 0;
    std::uint32_t captureRate = 0;
    ovrintoolbox::Vector<float> playSignal;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::uint32_t taskId = 0;
    bool stopFlag = false;
    bool captureLossReported = false;
    /** The playing step saw the capture's stream stop or stall: the take is incomplete. */
    bool captureLost = false;
    juce::WaitableEvent wakeUp;
    std::optional<DeviceErrorWatch> deviceErrors;
    /** The failure of the last stimulus-state query, until a query answers again. */
    juce::String failedStateQuery;
    /** The device failures of this take that refuse it. */
    juce::StringArray takeFailures;

    JUCE_DECLARE_NON_COPYABLE(MeasurementJob)
};
