/*
 * Keeps the records of job groups and the busy count around a thread pool. Workers register jobs
 * and store errors directly under the lock, while starts and finishes travel as messages, so
 * counting down, progress, the busy and idle signals and completion happen on the message thread.
 * A group has to be started before its first job is constructed, because starting resets the
 * counters. When the last pending job is counted off, the record is removed and its callback
 * receives the collected errors and reasons.
 */
#include "dsp/jobs/DspJobManager.h"

#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"
#include "utils/tasks/TaskManager.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <mutex>

namespace
{
int processorCount()
{
    return juce::SystemStats::getNumCpus();
}
} // namespace

int DspJobManager::configuredThreadCount()
{
    const int cpus = SettingsManager::userSettings().getIntValue(settingkeys::cpu, processorCount());
    // A setting of 0 or below still gives one worker, without which queued jobs would not run.
    return juce::jmax(1, cpus);
}

DspJobManager::DspJobManager()
    : juce::ThreadPool(configuredThreadCount(), 0, juce::Thread::Priority::background)
{
    const int cpus = SettingsManager::userSettings().getIntValue(settingkeys::cpu, processorCount());
    LOG4CPLUS_INFO(log4cplus::Logger::getRoot(),
                   "DspJobManager CPU count = " << cpus << (cpus != processorCount() ? " (overridden)" : ""));
}

DspJobManager::~DspJobManager()
{
    // The running jobs still use the lock and the groups: let them end before the members go.
    removeAllJobs(true, -1);
}

std::uint32_t DspJobManager::createTask(const juce::String& name)
{
    static std::mutex taskLock;
    const std::lock_guard<std::mutex> guard(taskLock);
    return TaskManager::getInstance()->addTask(name, true);
}

void DspJobManager::startGroup(std::uint64_t groupId, void* context, const DspGroupCallback& onComplete,
                               int total)
{
    DspGroupReasonsCallback withReasons;
    // An empty callback stays empty, so completeGroup skips it; wrapped in the lambda it would
    // look set and throw when called.
    if (onComplete)
        withReasons =
            [onComplete](std::uint32_t id, void* ctx, const DspJobErrors& errors, const juce::StringArray&)
        {
            onComplete(id, ctx, errors);
        };
    startReportingGroup(groupId, context, withReasons, total);
}

void DspJobManager::startReportingGroup(std::uint64_t groupId, void* context,
                                        const DspGroupReasonsCallback& onComplete, int total)
{
    {
        const juce::ScopedLock scope(lock);
        // Creates the record or reuses one that an earlier error made; errors and reasons already
        // in it are kept. Setting pending to 0 would forget a job constructed before this call.
        auto& group = groups[groupId];
        group.pending = 0;
        group.total = total;
        group.done = 0;
        group.cancelled = false;
        DspGroupReasonsCallback copy(onComplete);
        group.onComplete.swap(copy);
        group.context = context;
    }
    postMessage(new DspGroupStartedMessage(groupId));
}

void DspJobManager::setJobError(std::uint64_t groupId, ovrintoolbox::ERR_CODE code, std::uint32_t channel)
{
    if (groupId == noDspJobGroup)
    {
        // No group collects it: keep it in the log rather than in a record nobody removes.
        const char* name = ovrintoolbox::errCodeName(code);
        LOG4CPLUS_WARN(log4cplus::Logger::getRoot(), "Ungrouped job failed with "
                                                         << (name != nullptr ? name : "an undefined code")
                                                         << " (" << static_cast<int>(code) << ")");
        return;
    }
    const juce::ScopedLock scope(lock);
    // Makes a record for an unknown id, so an error may be recorded before the group is started. A
    // job has to record its errors before its finished message is handled, as completion removes
    // the record.
    groups[groupId].errors[channel] = code;
}

void DspJobManager::addJobErrorReason(std::uint64_t groupId, const juce::String& reason)
{
    if (groupId == noDspJobGroup)
    {
        LOG4CPLUS_WARN(log4cplus::Logger::getRoot(), "Ungrouped job failed: " << reason.toStdString());
        return;
    }
    const juce::ScopedLock scope(lock);
    groups[groupId].reasons.add(reason);
}

void DspJobManager::cancelGroup(std::uint64_t groupId)
{
    if (groupId == noDspJobGroup)
        return;
    const juce::ScopedLock scope(lock);
    // Looks the id up instead of indexing the map, so cancelling a group that has already
    // completed does not create a new record.
    if (const auto group = groups.find(groupId); group != groups.end())
        group->second.cancelled = true;
}

void DspJobManager::postUngroupedJobFinished()
{
    postJobFinished(noDspJobGroup);
}

bool DspJobManager::stopAllJobs(int timeoutMs)
{
    // One deadline covers all the passes: with 2000 ms allowed and 500 ms spent in the first pass,
    // the next may wait 1500 ms. Further passes are needed because an ending job can queue
    // another.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    do
    {
        const auto left = static_cast<int>(deadline - juce::Time::getMillisecondCounterHiRes());
        // A negative timeout would make removeAllJobs wait without limit, so the loop ends once no
        // time is left. The answer then comes from the pool itself, which may have emptied in the
        // meantime.
        if (left <= 0 || !removeAllJobs(true, left))
            return getNumJobs() == 0;
    } while (getNumJobs() > 0);
    return true;
}

int DspJobManager::getBusyCount() const
{
    const juce::ScopedLock scope(lock);
    return busyCount;
}

bool DspJobManager::hasGroup(std::uint64_t groupId) const
{
    const juce::ScopedLock scope(lock);
    return groups.find(groupId) != groups.end();
}

void DspJobManager::registerJob(std::uint64_t groupId)
{
    if (groupId == noDspJobGroup)
        return;
    const juce::ScopedLock scope(lock);
    ++groups[groupId].pending;
}

bool DspJobManager::isGroupCancelled(std::uint64_t groupId) const
{
    if (groupId == noDspJobGroup)
        return false;
    const juce::ScopedLock scope(lock);
    const auto group = groups.find(groupId);
    return group != groups.end() && group->second.cancelled;
}

void DspJobManager::postJobFinished(std::uint64_t groupId)
{
    const juce::ScopedLock scope(lock);
    postMessage(new DspJobFinishedMessage(groupId));
}

void DspJobManager::handleMessage(const DspJobStartedMessage&)
{
    const juce::ScopedLock scope(lock);
    // Signals only on the step from 0 to 1. The lock is held during the signal, so slots should be
    // brief and must not wait for a worker that needs it.
    if (busyCount++ == 0)
        busySignal();
}

void DspJobManager::handleMessage(const DspJobFinishedMessage& message)
{
    const juce::ScopedLock scope(lock);
    // Signals only on the step from 1 to 0. A child's started message is posted before its
    // parent's finished one, so the count goes 1, 2, 1 and no idle signal comes between them.
    if (busyCount-- == 1)
        idleSignal();

    if (message.groupId == noDspJobGroup)
        return;
    const auto group = groups.find(message.groupId);
    if (group == groups.end())
        return;

    auto& record = group->second;
    --record.pending;
    ++record.done;
    // A total of 0 means no progress is reported; otherwise the third finish of 4 reports 0.75.
    if (record.total > 0)
    {
        try
        {
            // Narrowing loses nothing for an id from createTask, which is a 32-bit task id.
            TaskManager::getInstance()->updateTask(static_cast<std::uint32_t>(message.groupId),
                                                   static_cast<float>(record.done) /
                                                       static_cast<float>(record.total));
        }
        catch (const TaskCancelledException&)
        {
            // Group tasks are not cancellable; nothing to stop here anyway.
        }
    }
    // Child jobs keep the group open: a parent that constructed one child leaves pending at 1 when
    // it ends, and the child's finish completes the group.
    if (record.pending <= 0)
        completeGroup(group);
}

void DspJobManager::handleMessage(const DspGroupStartedMessage& message)
{
    const juce::ScopedLock scope(lock);
    const auto group = groups.find(message.groupId);
    // The jobs of a group are constructed in the turn that started it, so a group without any job
    // by now gets none: it completes here instead of never.
    if (group != groups.end() && group->second.pending == 0 && group->second.done == 0)
        completeGroup(group);
}

void DspJobManager::completeGroup(std::map<std::uint64_t, DspJobGroup>::iterator group)
{
    const auto id = static_cast<std::uint32_t>(group->first);
    // The contents are moved out first because erasing the record destroys them and invalidates
    // the iterator.
    auto callback = std::move(group->second.onComplete);
    auto errors = std::move(group->second.errors);
    auto reasons = std::move(group->second.reasons);
    void* const context = group->second.context;
    groups.erase(group);

    {
        // The callback runs unlocked so that workers are not held up by it. The lock is taken
        // again on leaving this block, as the caller's own scope still has to release it. The
        // record is already gone, so the callback can start a new group.
        const juce::ScopedUnlock unlocked(lock);
        if (callback)
        {
            try
            {
                callback(id, context, errors, reasons);
            }
            catch (...)
            {
                LOG4CPLUS_ERROR(log4cplus::Logger::getRoot(), "A job group's completion handler failed");
            }
        }
    }
}

juce::String formatJobErrors(const DspJobErrors& errors)
{
    juce::String text;
    for (const auto& [channel, code] : errors)
    {
        if (static_cast<std::uint32_t>(code) == 0xFFFFFFFFu)
            continue;
        // Tests the text and not the position, so a skipped first entry leaves no leading
        // separator.
        if (text.isNotEmpty())
            text << ";";
        // Channel 0 is shown as "Ch 1". The whole-job key is the largest possible, so its entry
        // comes last and has no prefix.
        if (channel != wholeJobChannel)
            text << "Ch " << juce::String(channel + 1u) << " : ";
        if (const char* name = ovrintoolbox::errCodeName(code))
            text << name;
        else
            text << "ERR_CODE " << juce::String(static_cast<int>(code)) << " not defined";
    }
    return text;
}
