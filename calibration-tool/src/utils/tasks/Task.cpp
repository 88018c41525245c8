/*
 * Stores one task's state; cancel only raises a flag, and the work stops when the registry's check
 * reads it and throws.
 */
#include "utils/tasks/Task.h"

Task::Task(const juce::String& taskName, float initialProgress, bool canBeCancelled)
    : name(taskName), progress(initialProgress), cancellable(canBeCancelled)
{
}

float Task::getProgress() const
{
    return progress;
}

juce::String Task::getName() const
{
    return name;
}

void Task::cancel()
{
    cancelled = true;
}

bool Task::isCancelled() const
{
    return cancelled;
}

bool Task::isCancellable() const
{
    return cancellable;
}
