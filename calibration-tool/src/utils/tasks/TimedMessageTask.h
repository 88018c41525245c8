#pragma once

#include <juce_events/juce_events.h>

#include <cstdint>

/**
    Ends one timed task-bar message: when its timer fires it forgets the message (unless a newer
    task shows the same text by now) and removes its task. Owned by the task registry. Message thread.
*/
class TimedMessageTask : public juce::Timer
{
public:
    explicit TimedMessageTask(std::uint32_t taskId) : id(taskId) {}
    ~TimedMessageTask() override { stopTimer(); }

    void timerCallback() override;

    std::uint32_t getTaskId() const noexcept { return id; }

private:
    const std::uint32_t id;
};
