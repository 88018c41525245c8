#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <exception>

/** Thrown on a worker by a progress or text report of a task that the user has cancelled. */
class TaskCancelledException : public std::exception
{
};

/**
    One piece of background work shown in the task bar: a name, a progress and a cancelled mark.
    Name and progress change on the message thread only; the cancelled mark is set there and read by
    workers, so it is atomic.
*/
class Task : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<Task>;

    /** Progress value of a task that runs without a measure of the amount done. */
    static constexpr float busyProgress = 2.0f;

    Task(const juce::String& name, float progress, bool cancellable);
    ~Task() override = default;

    /** 0..1 done, or busyProgress. Message thread. */
    virtual float getProgress() const;
    /** The text shown for the task. Message thread. */
    virtual juce::String getName() const;
    /** Marks the task cancelled; its worker learns of it at its next report. Message thread. */
    virtual void cancel();
    /** Any thread. */
    virtual bool isCancelled() const;
    /** Whether the task bar offers cancelling it. */
    virtual bool isCancellable() const;

    void setProgress(float newProgress) { progress = newProgress; }
    void setName(const juce::String& newName) { name = newName; }

protected:
    juce::String name;
    float progress;
    const bool cancellable;
    std::atomic<bool> cancelled{false};
};
