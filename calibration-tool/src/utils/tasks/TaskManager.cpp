/*
 * Keeps the map of running tasks and moves its changes onto the message thread. A report takes two
 * paths: postChange queues the new value, while checkCancelled looks at the map at once on the
 * calling thread. Insertion and removal hold the lock for the sake of readers on other threads,
 * which copy counted references out under it. An identifier is handed out before its task is in
 * the map, so the lookups have to accept an identifier that is not found.
 */
#include "utils/tasks/TaskManager.h"

#include "utils/tasks/TimedMessageTask.h"

#include <atomic>

namespace
{
/** Identifiers are unique for the run and never reused, also across registry instances. */
std::atomic<std::uint32_t> lastTaskId{0};

TaskBarFactory& taskBarFactory()
{
    // Built on first use, so a factory can be registered before any registry exists, and it
    // outlives the registry instance.
    static TaskBarFactory factory;
    return factory;
}
} // namespace

TaskManager::TaskManager() : composite(new CompositeTask(*this)) {}

TaskManager::~TaskManager()
{
    // Run the delayed removals now, while the map still exists.
    runPendingFunctionsNow();
    timedMessageTasks.clear();
    const juce::ScopedLock scope(lock);
    tasks.clear();
    taskBar.reset();
}

std::uint32_t TaskManager::addTask(const juce::String& name, bool busy)
{
    return registerTask(name, busy, false);
}

std::uint32_t TaskManager::addCancellableTask(const juce::String& name, bool busy)
{
    return registerTask(name, busy, true);
}

std::uint32_t TaskManager::registerTask(const juce::String& name, bool busy, bool cancellable)
{
    // Counting starts at 1, which leaves 0 free to mean the current task in checkCancelled.
    const auto id = ++lastTaskId;
    Task::Ptr task(new Task(name, busy ? Task::busyProgress : 0.0f, cancellable));
    // The lambda holds a counted reference, which keeps the task alive until the insertion runs.
    executeFunction([this, id, task] { insertNow(id, task); });
    return id;
}

void TaskManager::updateTask(std::uint32_t id, float progress)
{
    postChange(id, [progress](Task& task) { task.setProgress(progress); });
    // The check comes after the post, so a report that throws has still queued its change.
    checkCancelled(id);
}

void TaskManager::updateTaskMessage(std::uint32_t id, const juce::String& text)
{
    postChange(id, [text](Task& task) { task.setName(text); });
    checkCancelled(id);
}

void TaskManager::removeTask(std::uint32_t id, std::uint32_t delayMs)
{
    if (delayMs == 0)
    {
        executeFunction([this, id] { removeNow(id); });
        return;
    }
    // Two posts: the task shows 1.0 at once, and the second, delayed one erases it.
    postChange(id, [](Task& task) { task.setProgress(1.0f); });
    executeFunction([this, id] { removeNow(id); }, static_cast<std::int32_t>(delayMs));
}

void TaskManager::postChange(std::uint32_t id, std::function<void(Task&)> change, std::int32_t delayMs)
{
    executeFunction(
        [this, id, change = std::move(change)]
        {
            // The map changes only on this thread, so reading it here needs no lock.
            const auto found = tasks.find(id);
            // The task may have been removed between the post and this call; its late changes are
            // dropped.
            if (found == tasks.end())
                return;
            change(*found->second);
            refresh();
        },
        delayMs);
}

// The task bar is refreshed after the lock is released: its view reads the tasks back through the
// registry's instance, and holding the lock into that call would order it before the singleton's lock.
void TaskManager::insertNow(std::uint32_t id, Task::Ptr task)
{
    {
        const juce::ScopedLock scope(lock);
        tasks.emplace(id, std::move(task));
    }
    refresh();
}

void TaskManager::removeNow(std::uint32_t id)
{
    bool removed = false;
    {
        const juce::ScopedLock scope(lock);
        removed = tasks.erase(id) > 0;
    }
    // Removing the same identifier twice is harmless: the second erase returns 0 and the view is
    // left alone.
    if (removed)
        refresh();
}

void TaskManager::checkCancelled(std::uint32_t id) const
{
    bool cancelled = false;
    {
        const juce::ScopedLock scope(lock);
        if (tasks.empty())
            return;
        Task::Ptr task;
        if (id != 0)
        {
            const auto found = tasks.find(id);
            // A report that overtakes the posted insertion ends here without an exception; a later
            // one sees the task.
            if (found == tasks.end())
                return;
            task = found->second;
        }
        else
            task = tasks.size() == 1 ? tasks.begin()->second : composite;
        // For the composite this calls getTasks, which takes the same lock again on this thread,
        // so the lock has to be recursive.
        cancelled = task->isCancelled();
    }
    if (cancelled)
        throw TaskCancelledException();
}

void TaskManager::refresh()
{
    if (taskBar != nullptr)
        taskBar->refreshProgress();
}

juce::Component* TaskManager::getTaskBarComponent()
{
    // With no factory set, nothing is remembered, so a later call tries again.
    if (taskBar == nullptr && taskBarFactory())
        taskBar = taskBarFactory()();
    return taskBar != nullptr ? &taskBar->getComponent() : nullptr;
}

void TaskManager::setTaskBarFactory(TaskBarFactory factory)
{
    taskBarFactory() = std::move(factory);
}

std::vector<Task::Ptr> TaskManager::getTasks() const
{
    const juce::ScopedLock scope(lock);
    std::vector<Task::Ptr> result;
    result.reserve(tasks.size());
    // The map is ordered by key, which gives the identifier order; the copied references keep
    // tasks alive even if they are removed while the caller iterates.
    for (const auto& entry : tasks)
        result.push_back(entry.second);
    return result;
}

Task::Ptr TaskManager::findTask(std::uint32_t id) const
{
    const juce::ScopedLock scope(lock);
    const auto found = tasks.find(id);
    return found != tasks.end() ? found->second : nullptr;
}

Task::Ptr TaskManager::getShownTask() const
{
    const juce::ScopedLock scope(lock);
    if (tasks.empty())
        return nullptr;
    return tasks.size() == 1 ? tasks.begin()->second : composite;
}

void TaskManager::startTimedMessageTask(std::uint32_t id, int durationMs)
{
    timedMessageTasks.push_back(std::make_unique<TimedMessageTask>(id));
    timedMessageTasks.back()->startTimer(durationMs);
}

void TaskManager::releaseTimedMessageTask(const TimedMessageTask* finished)
{
    // Posted, because the timer is still inside its own callback when it asks.
    executeFunction(
        [this, finished] {
            // The pointer is only compared, not dereferenced, so a timer that is already gone
            // simply matches nothing.
            std::erase_if(timedMessageTasks, [finished](const auto& task) { return task.get() == finished; });
        });
}
