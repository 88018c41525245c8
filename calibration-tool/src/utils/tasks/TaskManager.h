#pragma once

#include "utils/messaging/ExecuteFunctionMessageHandler.h"
#include "utils/singleton/OvrinSingleton.h"
#include "utils/tasks/CompositeTask.h"
#include "utils/tasks/Task.h"
#include "utils/tasks/TaskBarView.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class TimedMessageTask;

/**
    The process-wide task registry: background work registers a task, reports progress and text, and
    removes it; the task bar shows the registered tasks. Every change of the tasks runs on the message
    thread; workers only post. A report of a task the user cancelled throws TaskCancelledException on
    the reporting worker.

    The registry's function handler is also the application's general way onto the message thread:
    alerts from worker threads and the main component's first page are posted through it.
*/
class TaskManager : public Ovrin::Singleton<TaskManager>, public utility::ExecuteFunctionMessageHandler
{
public:
    ~TaskManager() override;

    /** Registers a task (not cancellable) and returns its identifier; busy tasks show no measure of
        progress. The task is shown once the posted insertion has run. Any thread. */
    std::uint32_t addTask(const juce::String& name, bool busy = false);

    /** The same for a task that the user may cancel. Any thread. */
    std::uint32_t addCancellableTask(const juce::String& name, bool busy = false);

    /** Posts a new progress (0..1, or Task::busyProgress) of task id, then checks for cancellation.
        Id 0 means the current task: the only one, or with several the composite.
        @throws TaskCancelledException when that task has been cancelled. Any thread. */
    void updateTask(std::uint32_t id, float progress);

    /** Posts a new text of task id, then checks for cancellation as updateTask does. Any thread. */
    void updateTaskMessage(std::uint32_t id, const juce::String& text);

    /** Posts the removal of task id; with a delay the task first shows complete for that long. Unknown
        identifiers are ignored. Any thread. */
    void removeTask(std::uint32_t id, std::uint32_t delayMs = 0);

    /** The task bar, made by the registered factory on the first call and owned by the registry;
        null while no factory is registered. Message thread. */
    juce::Component* getTaskBarComponent();

    /** Registers how the view layer makes the task bar. Call before the first getTaskBarComponent. */
    static void setTaskBarFactory(TaskBarFactory factory);

    /** The registered tasks in identifier order. Any thread. */
    std::vector<Task::Ptr> getTasks() const;

    /** The registered task of that identifier, or null. Any thread. */
    Task::Ptr findTask(std::uint32_t id) const;

    /** The task the task bar shows: the only one, the composite when there are several, or null.
        Any thread. */
    Task::Ptr getShownTask() const;

    /** The registry lock (recursive); the task bar holds it while it reads the tasks. */
    const juce::CriticalSection& getLock() const noexcept { return lock; }

    /** Message text → identifier of the busy task that shows it, for the timed task-bar messages.
        Message thread only. */
    std::map<juce::String, std::uint32_t>& getTimedMessages() noexcept { return timedMessages; }

    /** Starts a TimedMessageTask that removes task id after durationMs. Message thread. */
    void startTimedMessageTask(std::uint32_t id, int durationMs);

private:
    friend class Ovrin::Singleton<TaskManager>;
    friend class TimedMessageTask;
    TaskManager();

    std::uint32_t registerTask(const juce::String& name, bool busy, bool cancellable);
    void checkCancelled(std::uint32_t id) const;
    void postChange(std::uint32_t id, std::function<void(Task&)> change, std::int32_t delayMs = 0);
    void insertNow(std::uint32_t id, Task::Ptr task);
    void removeNow(std::uint32_t id);
    void releaseTimedMessageTask(const TimedMessageTask* finished);
    void refresh();

    juce::CriticalSection lock;
    std::map<std::uint32_t, Task::Ptr> tasks;
    Task::Ptr composite;
    std::unique_ptr<TaskBarView> taskBar;
    std::map<juce::String, std::uint32_t> timedMessages;
    std::vector<std::unique_ptr<TimedMessageTask>> timedMessageTasks;

    JUCE_DECLARE_NON_COPYABLE(TaskManager)
};
