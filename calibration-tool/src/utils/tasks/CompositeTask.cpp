/*
 * Answers for all registered tasks at once by taking a fresh snapshot from the registry in each
 * call, so tasks may come and go between two calls without leaving stale state here.
 */
#include "utils/tasks/CompositeTask.h"

#include "utils/tasks/TaskManager.h"

CompositeTask::CompositeTask(const TaskManager& owner) : Task({}, 0.0f, true), registry(owner) {}

float CompositeTask::getProgress() const
{
    const auto tasks = registry.getTasks();
    if (tasks.empty())
        return 0.0f;
    float sum = 0.0f;
    for (const auto& task : tasks)
        sum += task->getProgress(); // busy tasks take part with their 2.0
    // Progress 0.5 beside a busy task gives (0.5 + 2.0) / 2 = 1.25, so the mean can exceed 1.
    return sum / static_cast<float>(tasks.size());
}

juce::String CompositeTask::getName() const
{
    juce::StringArray names;
    for (const auto& task : registry.getTasks())
        names.add(task->getName());
    return names.joinIntoString(" / ");
}

void CompositeTask::cancel()
{
    for (const auto& task : registry.getTasks())
        if (task->isCancellable())
            task->cancel();
}

bool CompositeTask::isCancelled() const
{
    bool anyCancellable = false;
    for (const auto& task : registry.getTasks())
    {
        // Tasks that cannot be cancelled have no say; if there are no others, the result stays
        // false.
        if (!task->isCancellable())
            continue;
        if (!task->isCancelled())
            return false;
        anyCancellable = true;
    }
    return anyCancellable;
}

bool CompositeTask::isCancellable() const
{
    for (const auto& task : registry.getTasks())
        if (task->isCancellable())
            return true;
    return false;
}
