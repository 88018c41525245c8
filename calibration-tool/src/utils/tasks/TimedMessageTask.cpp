/*
 * Ends a timed message by dropping the entry that still holds this task's identifier, then asking
 * the registry to remove the task and release this timer.
 */
#include "utils/tasks/TimedMessageTask.h"

#include "utils/tasks/TaskManager.h"

void TimedMessageTask::timerCallback()
{
    stopTimer();
    auto* registry = TaskManager::getInstance();
    auto& messages = registry->getTimedMessages();
    for (auto it = messages.begin(); it != messages.end(); ++it)
    {
        if (it->second == id)
        {
            // Erasing invalidates the iterator, so the loop must end here.
            messages.erase(it);
            break;
        }
    }
    registry->removeTask(id);
    registry->releaseTimedMessageTask(this);
}
