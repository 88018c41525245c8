#pragma once

#include "utils/tasks/TaskManager.h"

#include <cstdint>

/** Removes a registered task when the scope ends (the removal is posted to the message thread). */
class ScopedTask
{
public:
    explicit ScopedTask(std::uint32_t taskId, std::uint32_t removalDelayMs = 0)
        : id(taskId), delayMs(removalDelayMs)
    {
    }
    ~ScopedTask() { TaskManager::getInstance()->removeTask(id, delayMs); }

    std::uint32_t getId() const noexcept { return id; }

private:
    const std::uint32_t id;
    const std::uint32_t delayMs;

    JUCE_DECLARE_NON_COPYABLE(ScopedTask)
};
