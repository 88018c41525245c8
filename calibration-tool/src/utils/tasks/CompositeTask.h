#pragma once

#include "utils/tasks/Task.h"

class TaskManager;

/**
    The registry's summary of all registered tasks: the mean progress, and the names joined with
    " / " in identifier order. Cancelling it cancels every cancellable task registered at that moment;
    it counts as cancelled while every registered cancellable task is, so tasks registered later are
    not affected. Message thread, except isCancelled (any thread).
*/
class CompositeTask : public Task
{
public:
    explicit CompositeTask(const TaskManager& registry);

    float getProgress() const override;
    juce::String getName() const override;
    void cancel() override;
    bool isCancelled() const override;
    bool isCancellable() const override;

private:
    const TaskManager& registry;
};
