#pragma once

#include "dsp/jobs/DspJob.h"
#include "utils/messaging/MessageListenerHandler.h"
#include "utils/singleton/OvrinSingleton.h"

#include <boost/function.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <map>

/** An error map of a job group: channel (from 0; wholeJobChannel for the whole job) to its code. */
using DspJobErrors = std::map<std::uint32_t, ovrintoolbox::ERR_CODE>;

/** The completion callback of a job group: (group id, the starter's context, the group's errors).
    Called once on the message thread when the group's last job has finished. */
using DspGroupCallback = boost::function<void(std::uint32_t, void*, const DspJobErrors&)>;

/** The same with the reasons the group's jobs gave for their failures, in the order they gave them
    (DspJobManager::addJobErrorReason). */
using DspGroupReasonsCallback =
    boost::function<void(std::uint32_t, void*, const DspJobErrors&, const juce::StringArray&)>;

/** Posted by startGroup: on the message thread it completes a group that still has no job. */
class DspGroupStartedMessage : public juce::Message
{
public:
    explicit DspGroupStartedMessage(std::uint64_t group) : groupId(group) {}
    const std::uint64_t groupId;
};

/** The manager's record of one job group. */
struct DspJobGroup
{
    /** Jobs of the group that are skipped with ERR_OPERATION_CANCELED once set. */
    bool cancelled = false;
    /** The starter's record, handed back to the callback; never read or freed here. */
    void* context = nullptr;
    /** Jobs constructed and not yet finished. */
    int pending = 0;
    /** The progress denominator given to startGroup. */
    int total = 0;
    /** Jobs finished. */
    int done = 0;
    DspJobErrors errors;
    /** The failures in words, for a report that names them. */
    juce::StringArray reasons;
    DspGroupReasonsCallback onComplete;
};

/**
    The worker pool that runs every background job of the application, and the book-keeping of job
    groups: each group is one task in the task bar whose progress advances as its jobs finish; when
    its last job has finished (child jobs included) its completion callback runs on the message
    thread with the group's errors. The manager also counts running jobs, grouped or not, and signals
    when the application becomes busy and idle again.

    Starting a group, on the message thread and in one turn of it:
        const auto id = manager->createTask ("SomeJob");
        manager->startGroup (id, context, callback, numberOfJobs);
        for (...) manager->addJob (new SomeJob (id, ...), true);

    The pool has as many threads as the setting "CPU" (default: the processor count; at least one),
    at the lowest priority.
*/
class DspJobManager : public Ovrin::Singleton<DspJobManager>,
                      public juce::ThreadPool,
                      public utility::MessageListenerHandler<DspJobFinishedMessage>,
                      public utility::MessageListenerHandler<DspJobStartedMessage>,
                      public utility::MessageListenerHandler<DspGroupStartedMessage>
{
public:
    /** Waits for the running jobs (queued ones are dropped), then deletes the groups. */
    ~DspJobManager() override;

    /** Adds a task for a new group to the task registry (not cancellable, indeterminate until the
        first job finishes) and returns its id, which is the group id. Any thread. */
    std::uint32_t createTask(const juce::String& name);

    /** Resets the group's counters and stores its callback and context; errors already recorded for
        the id stay. Call before the first job of the group is constructed. A group that still has no
        job when the message thread gets to the start completes then, with no errors of its jobs.
        Any thread; the message thread in practice. */
    void startGroup(std::uint64_t groupId, void* context, const DspGroupCallback& onComplete, int total);

    /** startGroup for a completion that also gets the reasons the jobs gave for their failures. */
    void startReportingGroup(std::uint64_t groupId, void* context, const DspGroupReasonsCallback& onComplete,
                             int total);

    /** Records code for the channel in the group's errors; a later code for a channel replaces the
        earlier one. The errors of ungrouped jobs only go to the log. Any thread. */
    void setJobError(std::uint64_t groupId, ovrintoolbox::ERR_CODE code, std::uint32_t channel);

    /** Adds the words for a failure (an error the code alone does not explain) to the group's report.
        The reasons of ungrouped jobs only go to the log. Any thread. */
    void addJobErrorReason(std::uint64_t groupId, const juce::String& reason);

    /** Marks the group cancelled: its jobs not yet running are skipped with ERR_OPERATION_CANCELED.
        The no-group id is never cancelled. Any thread. */
    void cancelGroup(std::uint64_t groupId);

    /** Ends the busy period of ungrouped activity that posted a DspJobStartedMessage with the no-group
        id. Any thread. */
    void postUngroupedJobFinished();

    /** Asks every running job to end, drops the queued ones, and waits for the pool to be empty (jobs
        queued by ending jobs included) for at most timeoutMs. Returns whether it is; a job that does
        not end in time is left running. Message thread (the application's shutdown). */
    bool stopAllJobs(int timeoutMs);

    /** Number of jobs counted as running, grouped or not. Message thread. */
    int getBusyCount() const;

    /** Whether a record of the group exists (it is removed when the group completes). Any thread. */
    bool hasGroup(std::uint64_t groupId) const;

    /** Emitted on the message thread when the first job starts and when the last one has ended. */
    boost::signals2::signal<void()> busySignal;
    boost::signals2::signal<void()> idleSignal;

    /** The manager's lock (recursive): guards the groups and the busy count. */
    const juce::CriticalSection& getLock() const noexcept { return lock; }

    // Called by DspJobBase.
    void registerJob(std::uint64_t groupId);
    bool isGroupCancelled(std::uint64_t groupId) const;
    void postJobFinished(std::uint64_t groupId);

    /** Message thread: counts a job as running. */
    void handleMessage(const DspJobStartedMessage& message) override;
    /** Message thread: counts a job as ended, advances its group and completes the group when its
        last job has finished. */
    void handleMessage(const DspJobFinishedMessage& message) override;
    /** Message thread: completes a group that still has no job. */
    void handleMessage(const DspGroupStartedMessage& message) override;
    using utility::MessageListenerHandler<DspJobFinishedMessage>::handleMessage;

    /** The number of pool threads the setting "CPU" asks for (at least 1). */
    static int configuredThreadCount();

private:
    friend class Ovrin::Singleton<DspJobManager>;
    DspJobManager();

    /** Removes the group record and calls its callback without the lock. Message thread, lock held
        once by the caller. */
    void completeGroup(std::map<std::uint64_t, DspJobGroup>::iterator group);

    juce::CriticalSection lock;
    std::map<std::uint64_t, DspJobGroup> groups;
    int busyCount = 0;

    JUCE_DECLARE_NON_COPYABLE(DspJobManager)
};

/** A group's error list as shown to the user: entries in ascending channel order, joined by ";",
    each "Ch <channel + 1> : " (not for the whole-job entry) and the code's name, or
    "ERR_CODE <code> not defined" for a code outside the name table. */
juce::String formatJobErrors(const DspJobErrors& errors);
