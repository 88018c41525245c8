/*
 * Drives two chains of background job groups from their completion handlers. The measurement chain
 * goes from impulse responses to channel data to the automatic target; the optimisation chain goes
 * from time-correction finalisation to magnitude design to delay and gain calibration, and may end
 * by queuing a follow-up job. A handler first takes the raw context back into a unique_ptr, so an
 * early return frees it, and releases it again when the next group starts. The measurement chain
 * leads into the optimisation chain through startOptimization, which allocates a context of its
 * own. The per-channel valid flags in the document decide what a later design has to redo.
 */
#include "dsp/measurement/VelumoDspManager.h"

#include "audio/AudioManager.h"
#include "dsp/jobs/AutoTargetJob.h"
#include "dsp/jobs/CreateChannelDataJob.h"
#include "dsp/jobs/DelayAndGainCalibrationJob.h"
#include "dsp/jobs/FinalizeTimeCorrFilterJob.h"
#include "dsp/jobs/MagnCorrFilterDesignJob.h"
#include "model/FiirConversionRemarks.h"
#include "model/OvrinFileManager.h"
#include "model/proxy/DataProxy.h"
#include "utils/alerts/AlertFromAnyThread.h"
#include "utils/plugins/PluginCall.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"
#include "utils/tasks/TaskManager.h"

#include <memory>

void VelumoDspManager::addProcessingListener(const boost::function<void()>& listener)
{
    // The same lock is held in onAutoTargetDone while the list is walked, so an addition from
    // another thread waits until that walk has ended.
    const std::lock_guard guard(lock);
    processingListeners.push_back(listener);
}

DspGroupCallback VelumoDspManager::recToImpJobsDoneCallback()
{
    return [this](std::uint32_t group, void* context, const DspJobErrors& errors)
    {
        onRecToImpJobsDone(group, context, errors);
    };
}

void VelumoDspManager::onRecToImpJobsDone(std::uint32_t groupId, void* context, const DspJobErrors& errors)
{
    // The group hands its context back as a bare pointer. Owning it from the first line means the
    // error return below frees it without further code, while the success path gives it away at
    // the very end.
    std::unique_ptr<DspJobContext> chain(static_cast<DspJobContext*>(context));
    auto* tasks = TaskManager::getInstance();
    auto& listener = chain->listener != nullptr ? *chain->listener : DummyAsyncListener::instance();
    const juce::String jobName("RecToImpJob");

    // A failed group leaves the document untouched: the return comes before setMeasurement, so the
    // position keeps whatever it held before. The measurement itself goes with the context, unless
    // someone else still holds a reference.
    if (!errors.empty())
    {
        const auto text = jobName + " completed with errors: " + formatJobErrors(errors);
        listener.logEntry(text);
        tasks->updateTaskMessage(groupId, text);
        tasks->removeTask(groupId, 3000);
        listener.processingCompleted(chain->measurementIndex, true);
        // The box is posted as a message instead of being opened here, so this handler finishes
        // and frees the context before handleMessage shows the text.
        postMessage(new ErrorMessage("Measurement failed", text));
        return;
    }

    // The recording has served its purpose; the position keeps only its results.
    chain->measurement->capture = nullptr;
    const auto text = jobName + " completed!";
    listener.logEntry(text);
    tasks->updateTaskMessage(groupId, text);
    tasks->removeTask(groupId, 1000);
    // Storing comes before the next group starts, because the channel-data jobs receive just the
    // document and not the measurement. The index becomes the key of the position, so measuring
    // position 2 stores under 2.
    chain->document->setMeasurement(chain->measurement, static_cast<std::uint32_t>(chain->measurementIndex));
    continueAfterMeasurementStored(chain.release());
}

namespace
{
// A function-local static is built on first use, so the hook can be set at any point of start-up
// without depending on the initialisation order of other globals.
std::function<void()>& exportUnlockHook()
{
    static std::function<void()> hook;
    return hook;
}

std::function<bool()>& exportAllowedCheck()
{
    // Starts out with the device's own capability bit as the test, so a program that sets no check
    // still gets an answer.
    static std::function<bool()> check = VelumoDspManager::currentDeviceTakesFilters;
    return check;
}

MeasurementsListenerAsync& listenerOf(const DspJobContext& chain)
{
    return chain.listener != nullptr ? *chain.listener : DummyAsyncListener::instance();
}

/** The error report of a group: the text to the task (removed after 3000 ms), optionally to the log of
    the listener. Returns the text. */
juce::String reportErrors(std::uint32_t groupId, const juce::String& jobName, const DspJobErrors& errors,
                          MeasurementsListenerAsync* log)
{
    // The text is built once and returned, so that the task, the log and the caller's box show the
    // same words. Callers without a measurement listener pass null for the log.
    const auto text = jobName + " completed with errors: " + formatJobErrors(errors);
    if (log != nullptr)
        log->logEntry(text);
    auto* tasks = TaskManager::getInstance();
    tasks->updateTaskMessage(groupId, text);
    tasks->removeTask(groupId, 3000);
    return text;
}

void reportSuccess(std::uint32_t groupId, const juce::String& jobName, std::uint32_t delayMs,
                   MeasurementsListenerAsync* log)
{
    // The delay is how long the finished task stays visible: the measurement stages pass 1000 ms,
    // and a design with a follow-up job waiting passes 100 ms.
    const auto text = jobName + " completed!";
    if (log != nullptr)
        log->logEntry(text);
    auto* tasks = TaskManager::getInstance();
    tasks->updateTaskMessage(groupId, text);
    tasks->removeTask(groupId, delayMs);
}

/** After a failed magnitude design: which channels' filters were made all the same, and that none
    of this design leaves the project. */
juce::String whatCanBeExported(ovrin::OvrinDocument& document, const DspJobErrors& errors)
{
    juce::StringArray made;
    {
        // Count and labels are read under one lock, so they belong to the same state of the
        // project. A channel without an entry in errors counts as made, which includes one that
        // was already valid and got no job in this design.
        const juce::ScopedLock sl(document.mutex);
        const auto n = document.channels.get();
        for (std::uint32_t c = 0; c < n; ++c)
            if (!errors.contains(c))
                made.add(document.getChannelLabel(c));
    }
    const juce::String kept = "The filter sets already on the device stay as they are.";
    if (made.isEmpty())
        return "No filters of this design can be exported. " + kept;
    // The last label is split off so that it can be joined with "and". Labels A, B and C give "A,
    // B and C"; a single A leaves the list empty and gives just "A". The early return above
    // ensures there is a label to remove.
    const auto last = made.strings.removeAndReturn(made.size() - 1);
    const auto listed = made.isEmpty() ? last : made.joinIntoString(", ") + " and " + last;
    return "The filters of " + listed +
           " were made, but no filters of this design can be exported until every channel's are: a "
           "filter set goes to the device whole. " +
           kept;
}

void setAllValid(ovrin::OvrinDocument& document, bool valid)
{
    // The flags change together under the document's lock, so another holder of that lock cannot
    // see some channels valid and others not. startFilterDesign reads them under the same lock and
    // picks the channels that are false.
    const juce::ScopedLock sl(document.mutex);
    const auto n = document.channels.get();
    for (std::uint32_t c = 0; c < n; ++c)
        document.getChannelFilters(c).valid = valid;
}
} // namespace

void VelumoDspManager::setExportUnlockHook(std::function<void()> hook)
{
    exportUnlockHook() = std::move(hook);
}

void VelumoDspManager::setExportAllowedCheck(std::function<bool()> check)
{
    // An empty function restores the default instead of being stored. The calibration's end calls
    // the check without testing it, and calling an empty std::function would throw.
    exportAllowedCheck() = check ? std::move(check) : std::function<bool()>(currentDeviceTakesFilters);
}

bool VelumoDspManager::currentDeviceTakesFilters()
{
    // The cached bits are used when they are zero or more. A negative value means they are not
    // known yet, and then the device is asked; a throw there gives 0, which has no bit set and so
    // ends as false.
    const auto entry = AudioManager::getInstance()->getCurrentDevice();
    if (entry.device == nullptr)
        return false;
    // A plug-in that throws here takes no filters; the chain's handler goes on to its end.
    const auto bits = entry.capabilities >= 0
                          ? static_cast<unsigned>(entry.capabilities)
                          : guardedPluginCall("getCapabilities", entry.name, 0u,
                                              [&] { return entry.device->getCapabilities(); });
    // Just bit 0x10 counts: bits of 0x11 give true, bits of 0x0F give false.
    return (bits & 0x10u) != 0;
}

void VelumoDspManager::endChain(std::unique_ptr<DspJobContext> chain)
{
    // The context is held by value, so it is freed on each way out. The follow-up job needs the
    // code below because the context merely points to it.
    if (chain == nullptr || chain->followUpJob == nullptr)
        return;
    // A follow-up job that is never queued: a DSP job has already counted itself as busy work.
    auto* job = chain->followUpJob;
    chain->followUpJob = nullptr;
    // The context stores a plain JUCE job, and the cast finds out whether it is one that takes
    // part in the busy count. Other jobs are simply deleted.
    if (auto* dspJob = dynamic_cast<DspJobBase*>(job))
    {
        // The group number is copied before the delete, since it lives in the job. The finish is
        // then posted for a job that never ran; without it the count would stay raised and the
        // program would go on looking busy.
        const auto group = dspJob->groupId;
        delete job;
        DspJobManager::getInstance()->postJobFinished(group);
    }
    else
        delete job;
}

void VelumoDspManager::continueAfterMeasurementStored(DspJobContext* context)
{
    std::unique_ptr<DspJobContext> chain(context);
    const std::lock_guard guard(lock);
    auto* manager = DspJobManager::getInstance();
    // The channel count comes from the measurement when there is one, and otherwise from the
    // document.
    const auto channels =
        chain->measurement != nullptr ? chain->measurement->nbrOfChannels : chain->document->channels.get();
    const auto group = manager->createTask("CreateChannelDataJob");
    // Ownership leaves the unique_ptr before the group starts, because the completion handler will
    // wrap the same pointer again. Reading raw->document in the loop below still works: that
    // handler runs on the message thread, which is busy here until this method returns.
    auto* raw = chain.release();
    // The total passed is two per channel although one job is queued per channel, so two channels
    // give 4 with two jobs.
    manager->startGroup(
        group, raw,
        [this](std::uint32_t id, void* ctx, const DspJobErrors& errors)
        { onCreateChannelDataDone(id, ctx, errors); },
        static_cast<int>(2 * channels));
    for (std::uint32_t c = 0; c < channels; ++c)
        manager->addJob(new CreateChannelDataJob(group, c, raw->document), true);
}

void VelumoDspManager::onCreateChannelDataDone(std::uint32_t groupId, void* context,
                                               const DspJobErrors& errors)
{
    std::unique_ptr<DspJobContext> chain(static_cast<DspJobContext*>(context));
    auto& listener = listenerOf(*chain);
    if (!errors.empty())
    {
        const auto text = reportErrors(groupId, "CreateChannelDataJob", errors, &listener);
        listener.processingCompleted(chain->measurementIndex, true);
        postMessage(new ErrorMessage("Measurement failed", text));
        return;
    }
    reportSuccess(groupId, "CreateChannelDataJob", 1000, &listener);
    // The proxy is brought up to date with the new channel data before the target job is queued,
    // and not at all when the group failed.
    ovrin::DataProxy::getInstance()->rebuildChannelGroups();

    const std::lock_guard guard(lock);
    auto* manager = DspJobManager::getInstance();
    const auto group = manager->createTask("AutoTargetJob");
    auto* raw = chain.release();
    manager->startGroup(
        group, raw,
        [this](std::uint32_t id, void* ctx, const DspJobErrors& e) { onAutoTargetDone(id, ctx, e); }, 1);
    manager->addJob(new AutoTargetJob(group, raw->document), true);
}

void VelumoDspManager::onAutoTargetDone(std::uint32_t groupId, void* context, const DspJobErrors& errors)
{
    std::unique_ptr<DspJobContext> chain(static_cast<DspJobContext*>(context));
    auto& listener = listenerOf(*chain);
    if (!errors.empty())
    {
        const auto text = reportErrors(groupId, "AutoTargetJob", errors, &listener);
        listener.processingCompleted(chain->measurementIndex, true);
        postMessage(new ErrorMessage("Measurement failed", text));
        return;
    }
    reportSuccess(groupId, "AutoTargetJob", 1000, &listener);
    // The proxy is refreshed before the listeners run, so a listener that reads channels through
    // it meets the refreshed state.
    ovrin::DataProxy::getInstance()->refreshChannels();
    {
        // The inner block ends the lock before processingCompleted and before the optimisation
        // starts. An empty function in the list is skipped, because calling one would throw.
        const std::lock_guard guard(lock);
        for (const auto& processingListener : processingListeners)
            if (processingListener)
                processingListener();
    }
    listener.processingCompleted(chain->measurementIndex, false);
    // With the setting at 3, the first two stored positions end here, while the third and later
    // ones go on to the optimisation. Measuring an existing position again does not raise the
    // count, as it is stored under the same index.
    const int needed = SettingsManager::userSettings().getIntValue(settingkeys::minNumberOfMeasurements, 1);
    if (static_cast<int>(chain->document->getMeasurementIds().size()) >= needed)
        startOptimization(false, nullptr);
}

void VelumoDspManager::startOptimization(bool interactive, juce::ThreadPoolJob* followUpJob)
{
    auto chain = std::make_unique<DspJobContext>();
    chain->document = ovrin::OvrinFileManager::getInstance()->getDocument();
    // No measurement belongs to this chain, hence the dummy listener and the index of -1. A
    // caller's follow-up job belongs to the chain from here on and is either queued or deleted at
    // its end.
    chain->listener = &DummyAsyncListener::instance();
    chain->followUpJob = followUpJob;
    chain->measurementIndex = -1;

    auto* manager = DspJobManager::getInstance();
    const auto group = manager->createTask("FinalizeTimeCorrFilterJob");
    auto* raw = chain.release();
    // A reporting group also hands over the jobs' own texts. The interactive flag travels in the
    // lambda because the context has no field for it.
    manager->startReportingGroup(
        group, raw,
        [this, interactive](std::uint32_t id, void* ctx, const DspJobErrors& errors,
                            const juce::StringArray& reasons)
        { onFinalizeTimeCorrFilterDone(id, ctx, errors, reasons, interactive); },
        1);
    manager->addJob(new FinalizeTimeCorrFilterJob(group, raw->document, interactive), true);
}

void VelumoDspManager::onFinalizeTimeCorrFilterDone(std::uint32_t groupId, void* context,
                                                    const DspJobErrors& errors,
                                                    const juce::StringArray& reasons, bool interactive)
{
    std::unique_ptr<DspJobContext> chain(static_cast<DspJobContext*>(context));
    // Done before the outcome is looked at: after a finalisation, failed or not, no earlier filter
    // counts as valid. This is also what makes the startFilterDesign call below pick up each
    // channel.
    setAllValid(*ovrin::OvrinFileManager::getInstance()->getDocument(), false);
    auto* tasks = TaskManager::getInstance();
    const juce::String jobName("FinalizeTimeCorrFilterJob");
    if (!errors.empty() || !reasons.isEmpty())
    {
        // The job's own words first (a failed exchange has no code of the list), then the codes.
        auto named = reasons;
        // An empty code list is left out, or the joined text would end in a stray separator. A
        // reason "x" without codes gives "x"; with codes it gives "x;" and then the list.
        if (const auto list = formatJobErrors(errors); list.isNotEmpty())
            named.add(list);
        const auto text = jobName + " completed with errors: " + named.joinIntoString(";");
        tasks->updateTaskMessage(groupId, text);
        tasks->removeTask(groupId, 3000);
        endChain(std::move(chain));
        return;
    }
    tasks->updateTaskMessage(groupId, jobName + " completed!");
    if (interactive)
    {
        tasks->removeTask(groupId, 500);
        // The follow-up job is taken out of the context before the context goes, and is handed to
        // the next stage, which builds its own context around it.
        auto* followUp = chain->followUpJob;
        chain->followUpJob = nullptr;
        chain.reset();
        startFilterDesign(followUp);
        return;
    }
    tasks->removeTask(groupId, 3000);
    // A finalisation that was not interactive stops here. The filters stay marked as not valid
    // until a design is started.
    endChain(std::move(chain));
}

bool VelumoDspManager::startFilterDesign(juce::ThreadPoolJob* followUpJob)
{
    auto chain = std::make_unique<DspJobContext>();
    chain->document = ovrin::OvrinFileManager::getInstance()->getDocument();
    chain->listener = &DummyAsyncListener::instance();
    chain->followUpJob = followUpJob;
    chain->measurementIndex = -1;

    auto& document = *chain->document;
    std::vector<std::uint32_t> toDesign;
    std::uint32_t rates = 0;
    {
        // The channels to design and the number of rates are read under one lock, so the total
        // computed from them below fits the jobs that are queued.
        const juce::ScopedLock sl(document.mutex);
        const auto n = document.channels.get();
        for (std::uint32_t c = 0; c < n; ++c)
            if (!document.getChannelFilters(c).valid)
                toDesign.push_back(c);
        rates = static_cast<std::uint32_t>(document.getFilterDesignRates().size());
    }
    auto* tasks = TaskManager::getInstance();
    if (toDesign.empty())
    {
        // Only a project with designed filters is "already optimized"; one without channels has none.
        if (document.channels.get() > 0)
        {
            const auto task = tasks->addTask("Filters are already optimized!", true);
            tasks->removeTask(task, 3000);
        }
        // Nothing was started, so the follow-up job is deleted here; the caller must not use it
        // after a false result.
        endChain(std::move(chain));
        return false;
    }

    auto* manager = DspJobManager::getInstance();
    const auto group = manager->createTask("MagnCorrFilterDesignJob");
    auto* raw = chain.release();
    // The total is 2 * rates + 2 for each channel to design: with 3 rates and 6 channels that is 8
    // * 6 = 48, spread over 6 jobs.
    manager->startReportingGroup(
        group, raw,
        [this](std::uint32_t id, void* ctx, const DspJobErrors& errors, const juce::StringArray& reasons)
        { onMagnCorrFilterDesignDone(id, ctx, errors, reasons); },
        static_cast<int>((2 * rates + 2) * toDesign.size()));
    for (const auto c : toDesign)
        manager->addJob(new MagnCorrFilterDesignJob(group, c, raw->document), true);
    // True says that a design was queued, not that it worked; the outcome arrives in
    // onMagnCorrFilterDesignDone.
    return true;
}

void VelumoDspManager::onMagnCorrFilterDesignDone(std::uint32_t groupId, void* context,
                                                  const DspJobErrors& errors,
                                                  const juce::StringArray& reasons)
{
    std::unique_ptr<DspJobContext> chain(static_cast<DspJobContext*>(context));
    auto& listener = listenerOf(*chain);
    if (!errors.empty())
    {
        // One failed channel marks all of them as not valid, including those just made. The next
        // design therefore starts again with the whole set.
        setAllValid(*chain->document, false);
        auto text = reportErrors(groupId, "MagnCorrFilterDesignJob", errors, &listener);
        // What was made and what can go out comes before the jobs' own words (a refused conversion
        // names its channel, rate and delay), which may be more than a box shows.
        text << "\n" << whatCanBeExported(*chain->document, errors);
        for (const auto& reason : reasons)
        {
            listener.logEntry(reason);
            text << "\n" << reason;
        }
        postMessage(new ErrorMessage("Optimization errors", text));
        if (channelsUpdated)
            channelsUpdated();
        endChain(std::move(chain));
        return;
    }
    // The flags are set before the calibration group is queued, so a startFilterDesign from now on
    // answers that the filters are already optimized. A failing calibration does not take them
    // back.
    setAllValid(*chain->document, true);
    reportSuccess(groupId, "MagnCorrFilterDesignJob", chain->followUpJob != nullptr ? 100 : 1000, nullptr);
    // Told before anything goes out, also before the follow-up job's load.
    if (const auto remarks =
            ovrin::describeFiirConversionRemarks(*chain->document, chain->document->getFilterDesignRates());
        remarks.isNotEmpty())
    {
        listener.logEntry(remarks);
        postMessage(new ErrorMessage(ovrin::fiirConversionRemarksTitle, remarks));
    }

    auto* manager = DspJobManager::getInstance();
    const auto group = manager->createTask("DelayAndGainCalibrationJob");
    auto* raw = chain.release();
    manager->startGroup(
        group, raw,
        [this](std::uint32_t id, void* ctx, const DspJobErrors& e)
        { onDelayAndGainCalibrationDone(id, ctx, e); },
        1);
    manager->addJob(new DelayAndGainCalibrationJob(group, raw->document), true);
}

void VelumoDspManager::onDelayAndGainCalibrationDone(std::uint32_t groupId, void* context,
                                                     const DspJobErrors& errors)
{
    std::unique_ptr<DspJobContext> chain(static_cast<DspJobContext*>(context));
    if (!errors.empty())
    {
        {
            // A failed calibration may have filled in some channels. Gain and delay go back to 0
            // for all channels that have data, so that no mixture of new and old corrections stays
            // in the project.
            auto& document = *chain->document;
            const juce::ScopedLock sl(document.mutex);
            for (auto& [channel, data] : document.chdata)
                if (data != nullptr)
                {
                    data->gainCorrection_dB = 0.0f;
                    data->delayCorrection_ms = 0.0f;
                }
        }
        const auto text = reportErrors(groupId, "DelayAndGainCalibrationJob", errors, nullptr);
        postMessage(new ErrorMessage("Optimization errors", text));
        if (channelsUpdated)
            channelsUpdated();
        endChain(std::move(chain));
        return;
    }
    // The hook is tested first, so the check, which may have to ask the plug-in, is skipped when
    // nobody would be told of its result.
    if (exportUnlockHook() && exportAllowedCheck()())
        exportUnlockHook()();
    if (channelsUpdated)
        channelsUpdated();
    auto* tasks = TaskManager::getInstance();
    tasks->updateTaskMessage(groupId, "DelayAndGainCalibrationJob completed!");
    if (chain->followUpJob != nullptr)
    {
        // The task is removed at once when a follow-up job takes over; without one its text stays
        // for 2 seconds. Clearing the pointer after queuing leaves the job to the manager, and the
        // context is freed on return.
        tasks->removeTask(groupId, 0);
        DspJobManager::getInstance()->addJob(chain->followUpJob, true);
        chain->followUpJob = nullptr;
    }
    else
        tasks->removeTask(groupId, 2000);
}

void VelumoDspManager::onTimeCorrFilterDesignDone(std::uint32_t groupId, void* context,
                                                  const DspJobErrors& errors)
{
    std::unique_ptr<DspJobContext> chain(static_cast<DspJobContext*>(context));
    if (errors.empty())
    {
        TaskManager::getInstance()->removeTask(groupId, 0);
        auto* followUp = chain->followUpJob;
        chain->followUpJob = nullptr;
        // The chain starts over with a new context and as interactive, so a successful
        // finalisation goes straight on to the filter design, carrying the same follow-up job.
        startOptimization(true, followUp);
        return;
    }
    // The user started this chain: a failure is shown in the task bar and in a box.
    const auto text = reportErrors(groupId, "TimeCorrFilterDesignJob", errors, nullptr);
    postMessage(new ErrorMessage("Optimization errors", text));
    endChain(std::move(chain));
}

void VelumoDspManager::handleMessage(const ErrorMessage& message)
{
    showMessageBoxFromAnyThread(juce::MessageBoxIconType::WarningIcon, message.title, message.message);
}
