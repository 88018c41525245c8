#include "dsp/measurement/VelumoDspManager.h"

#include "utils/alerts/AlertFromAnyThread.h"
#include "utils/tasks/TaskManager.h"

#include <memory>

void VelumoDspManager::addProcessingListener(const boost::function<void()>& listener)
{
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
    std::unique_ptr<DspJobContext> chain(static_cast<DspJobContext*>(context));
    auto* tasks = TaskManager::getInstance();
    auto& listener = chain->listener != nullptr ? *chain->listener : DummyAsyncListener::instance();
    const juce::String jobName("RecToImpJob");

    if (!errors.empty())
    {
        const auto text = jobName + " completed with errors: " + formatJobErrors(errors);
        listener.logEntry(text);
        tasks->updateTaskMessage(groupId, text);
        tasks->removeTask(groupId, 3000);
        listener.processingCompleted(chain->measurementIndex, true);
        postMessage(new ErrorMessage("Measurement failed", text));
        return;
    }

    // The recording has served its purpose; the position keeps only its results.
    chain->measurement->capture = nullptr;
    const auto text = jobName + " completed!";
    listener.logEntry(text);
    tasks->updateTaskMessage(groupId, text);
    tasks->removeTask(groupId, 1000);
    chain->document->setMeasurement(chain->measurement, static_cast<std::uint32_t>(chain->measurementIndex));
    continueAfterMeasurementStored(chain.release());
}

void VelumoDspManager::continueAfterMeasurementStored(DspJobContext* context)
{
    // The hand-over to the "CreateChannelDataJob" group: the channel-data and automatic-target stages
    // take the context from here. Without them the measurement chain ends with the stored position.
    std::unique_ptr<DspJobContext> chain(context);
    {
        const std::lock_guard guard(lock);
        for (const auto& processingListener : processingListeners)
            if (processingListener)
                processingListener();
    }
    auto& listener = chain->listener != nullptr ? *chain->listener : DummyAsyncListener::instance();
    listener.processingCompleted(chain->measurementIndex, false);
}

void VelumoDspManager::handleMessage(const ErrorMessage& message)
{
    showMessageBoxFromAnyThread(juce::MessageBoxIconType::WarningIcon, message.title, message.message);
}
