#pragma once

#include "dsp/toolbox/ErrorCodes.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <cstdint>

/** The group id of a job that belongs to no group: all bits set (-1). */
inline constexpr std::uint64_t noDspJobGroup = ~std::uint64_t{0};

/** The whole-job channel of a group's error map: an error that is not one channel's. */
inline constexpr std::uint32_t wholeJobChannel = 0xFFFFFFFFu;

/** Posted to the DspJobManager by the constructor of every job (and by ungrouped activity that
    wants to count as busy). */
class DspJobStartedMessage : public juce::Message
{
public:
    explicit DspJobStartedMessage(std::uint64_t group) : groupId(group) {}
    const std::uint64_t groupId;
};

/** Posted to the DspJobManager when a job has finished (or ungrouped activity has ended). */
class DspJobFinishedMessage : public juce::Message
{
public:
    explicit DspJobFinishedMessage(std::uint64_t group) : groupId(group) {}
    const std::uint64_t groupId;
};

/**
    Base of every background job of the application. A job belongs to one group (or to none,
    noDspJobGroup) and reports failure only through the ERR_CODE of run, which the group collects.

    Construct the job on the thread that starts it: the constructor counts it in its group and as
    busy work at once. Then queue it with DspJobManager::getInstance()->addJob (job, true): the pool
    runs it once on a worker and deletes it. A job that is constructed must be queued, or its group
    never completes.
*/
class DspJobBase : public juce::ThreadPoolJob
{
public:
    /** Registers the job in its group (creating the group record for a new id) and posts a
        DspJobStartedMessage. Any thread; child jobs are constructed by a running job of the group. */
    DspJobBase(std::uint64_t groupId, const juce::String& name);
    ~DspJobBase() override = default;

    /** The pool's entry: skips run when the group was cancelled (176 for the whole job), otherwise
        records a non-zero result of run for the whole job; then posts the finished message. Never
        lets an exception reach the pool. Worker thread. */
    JobStatus runJob() final;

    /** The job's work. Worker thread. */
    virtual ovrintoolbox::ERR_CODE run() = 0;

    const std::uint64_t groupId;
};

/** A whole-measurement job: the base under the concrete job class's type. */
template <typename T> class DspJob : public DspJobBase
{
public:
    using DspJobBase::DspJobBase;
};

/** A job that works on one channel: a non-zero result of runChannel is recorded under the channel. */
template <typename T> class DspChannelJob : public DspJob<T>
{
public:
    DspChannelJob(std::uint64_t group, const juce::String& name, std::uint32_t channelIndex)
        : DspJob<T>(group, name), channel(channelIndex)
    {
    }

    ovrintoolbox::ERR_CODE run() override;

    /** The job's work on its channel. Worker thread. */
    virtual ovrintoolbox::ERR_CODE runChannel(std::uint32_t channelIndex) = 0;

    const std::uint32_t channel;
};

/** Records code for the channel in the errors of group (see DspJobManager::setJobError). */
void recordDspJobError(std::uint64_t group, ovrintoolbox::ERR_CODE code, std::uint32_t channel);

template <typename T> ovrintoolbox::ERR_CODE DspChannelJob<T>::run()
{
    const auto result = runChannel(channel);
    if (result != ovrintoolbox::OK)
        recordDspJobError(this->groupId, result, channel);
    return ovrintoolbox::OK;
}
