/*
 * Ties the life of a background job to its group: construction counts the job in and announces it,
 * and the pool's call to runJob does the work and reports the outcome. Failures and exceptions
 * become error codes stored in the group before the finished message goes out, because handling
 * that message may complete the group and erase its record.
 */
#include "dsp/jobs/DspJob.h"

#include "dsp/jobs/DspJobManager.h"
#include "utils/tasks/Task.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <atomic>
#include <new>

DspJobBase::DspJobBase(std::uint64_t group, const juce::String& name)
    : juce::ThreadPoolJob(name), groupId(group)
{
    auto* manager = DspJobManager::getInstance();
    // Counted here at once, not when the message arrives, so a child job constructed inside a
    // running parent raises the pending count before the parent's finish lowers it.
    manager->registerJob(groupId);
    manager->postMessage(new DspJobStartedMessage(groupId));
}

juce::ThreadPoolJob::JobStatus DspJobBase::runJob()
{
    auto* manager = DspJobManager::getInstance();
    if (groupId != noDspJobGroup && manager->isGroupCancelled(groupId))
    {
        manager->setJobError(groupId, ovrintoolbox::ERR_OPERATION_CANCELED, wholeJobChannel);
    }
    else
    {
        ovrintoolbox::ERR_CODE result = ovrintoolbox::OK;
        // A job reports through its code; an exception must not reach the pool's thread, where it
        // would end the process.
        try
        {
            result = run();
        }
        catch (const TaskCancelledException&)
        {
            result = ovrintoolbox::ERR_OPERATION_CANCELED;
        }
        catch (const std::bad_alloc&)
        {
            result = ovrintoolbox::GENERAL_MEM_ALLOC_ERR;
        }
        catch (const std::exception& e)
        {
            LOG4CPLUS_ERROR(log4cplus::Logger::getRoot(), getJobName().toStdString()
                                                              << " failed: " << e.what());
            result = ovrintoolbox::ERR_OPERATION_CANCELED;
        }
        catch (...)
        {
            LOG4CPLUS_ERROR(log4cplus::Logger::getRoot(), getJobName().toStdString() << " failed");
            result = ovrintoolbox::ERR_OPERATION_CANCELED;
        }
        std::atomic_thread_fence(std::memory_order_seq_cst);
        // A channel job records its own channel's error and returns OK, so no whole-job entry is
        // added beside it.
        if (result != ovrintoolbox::OK)
            manager->setJobError(groupId, result, wholeJobChannel);
    }
    // Posted on the skipped and failed paths too: the group's pending count falls only through
    // this message.
    manager->postJobFinished(groupId);
    return jobHasFinished;
}

void recordDspJobError(std::uint64_t group, ovrintoolbox::ERR_CODE code, std::uint32_t channel)
{
    DspJobManager::getInstance()->setJobError(group, code, channel);
}
