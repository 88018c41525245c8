#pragma once

#include "dsp/jobs/DspJobManager.h"
#include "dsp/measurement/MeasurementsListener.h"
#include "model/OvrinDocument.h"
#include "utils/messaging/MessageListenerHandler.h"
#include "utils/singleton/OvrinSingleton.h"

#include <boost/function.hpp>
#include <boost/signals2/signal.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

/** The context record of the job chain's groups, handed from group to group. The starter of a chain
    allocates it; the handler that ends the chain deletes it. */
struct DspJobContext
{
    /** Set only in the measurement chain. */
    ovrin::MultiChannelMeasurement::Ptr measurement;
    /** The project the groups work on. */
    ovrin::OvrinDocument::Ptr document;
    /** Not owned: the measurement manager, or DummyAsyncListener::instance(). */
    MeasurementsListenerAsync* listener = nullptr;
    /** Queued when an optimisation chain has finished without errors; not owned. */
    juce::ThreadPoolJob* followUpJob = nullptr;
    /** The listening position; -1 when none. */
    int measurementIndex = -1;
};

/** A box the chain's completion handlers show: a warning with a title and a text. */
class ErrorMessage : public juce::Message
{
public:
    ErrorMessage(const juce::String& boxTitle, const juce::String& boxText)
        : title(boxTitle), message(boxText)
    {
    }
    const juce::String title;
    const juce::String message;
};

/**
    The process-wide orchestrator of the job chains: each group's completion handler runs on the
    message thread, reports the outcome (task text, measurement log, boxes), stores results in the
    project document and starts the next group with the same context.

    The measurement chain starts with the group the measurement run sets up (a TimeDistCorrJob that
    adds one RecToImpJob per channel); onRecToImpJobsDone ends it.
*/
class VelumoDspManager : public Ovrin::Singleton<VelumoDspManager>,
                         public utility::MessageListenerHandler<ErrorMessage>
{
public:
    ~VelumoDspManager() override = default;

    /** Appends a function called, under the lock, after a measurement's processing has finished.
        Any thread. */
    void addProcessingListener(const boost::function<void()>& listener);

    /** Completion of the measurement chain's first group: with errors the measurement is not stored
        and the listener hears processingCompleted (index, true) with a "Measurement failed" box;
        without errors the recording is dropped, the measurement stored under its position and the
        chain goes on. Message thread; takes over the context. */
    void onRecToImpJobsDone(std::uint32_t groupId, void* context, const DspJobErrors& errors);

    /** The callback of the measurement chain's first group, bound to this manager. */
    DspGroupCallback recToImpJobsDoneCallback();

    /** The channel-data group has ended: on success the automatic target follows. Message thread. */
    void onCreateChannelDataDone(std::uint32_t groupId, void* context, const DspJobErrors& errors);
    /** The automatic target has ended: the measurement chain ends here, starting the optimisation
        (not interactive) once the project holds "MinNumberOfMeasurements" positions. */
    void onAutoTargetDone(std::uint32_t groupId, void* context, const DspJobErrors& errors);

    /** Starts the optimisation chain at the remote time-correction finalisation. Message thread.
        followUpJob (not yet queued) is queued after a successful calibration, otherwise deleted. */
    void startOptimization(bool interactive, juce::ThreadPoolJob* followUpJob);
    /** Starts the optimisation chain at the magnitude-correction design of every channel whose
        filters are not valid. False when there is none ("Filters are already optimized!" when the
        project has designed filters); followUpJob is then deleted. Message thread. */
    bool startFilterDesign(juce::ThreadPoolJob* followUpJob);

    void onFinalizeTimeCorrFilterDone(std::uint32_t groupId, void* context, const DspJobErrors& errors,
                                      const juce::StringArray& reasons, bool interactive);
    void onMagnCorrFilterDesignDone(std::uint32_t groupId, void* context, const DspJobErrors& errors,
                                    const juce::StringArray& reasons);
    void onDelayAndGainCalibrationDone(std::uint32_t groupId, void* context, const DspJobErrors& errors);
    /** The filter-design page's time-correction group: without errors the interactive optimisation
        follows. */
    void onTimeCorrFilterDesignDone(std::uint32_t groupId, void* context, const DspJobErrors& errors);

    /** Set once at start-up by the application: unlocks the workflow through the export page. */
    static void setExportUnlockHook(std::function<void()> hook);
    /** Set by the application (and tests): whether the current device takes filters (capability
        0x10) and the workflow is not the simplified one. By default the current device's bit alone. */
    static void setExportAllowedCheck(std::function<bool()> check);
    /** Whether the current device takes filters (capability 0x10): its cached bits, or the plug-in's
        answer, false when the plug-in throws. Message thread. */
    static bool currentDeviceTakesFilters();

    /** Shows the box. Message thread. */
    void handleMessage(const ErrorMessage& message) override;

    /** Held whenever a group of the chain is set up, and while the processing listeners run. */
    std::recursive_mutex& getLock() noexcept { return lock; }

    /** Assigned by the data proxy: the channels' filters or corrections changed. */
    boost::function<void()> channelsUpdated;
    /** The data proxy connects to it. */
    boost::signals2::signal<void()> channelDataUpdated;

private:
    friend class Ovrin::Singleton<VelumoDspManager>;
    VelumoDspManager() = default;

    /** The chain after a stored measurement, with the same context (channel data, then the automatic
        target). Until those stages exist the chain ends here as a success. Message thread. */
    void continueAfterMeasurementStored(DspJobContext* context);

    /** Ends a chain: frees the context and a follow-up job it still carries (which ends that job's
        share of the busy count). */
    static void endChain(std::unique_ptr<DspJobContext> chain);

    std::recursive_mutex lock;
    std::vector<boost::function<void()>> processingListeners;

    JUCE_DECLARE_NON_COPYABLE(VelumoDspManager)
};
