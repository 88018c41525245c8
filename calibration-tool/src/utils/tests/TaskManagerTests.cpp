/*
 * Tests the task registry that workers report to and the message thread displays. Adding a task
 * returns its identifier at once, but the task enters the map only when the message loop runs, so
 * the tests pump the loop before they look at tasks. Progress and names take the same way, while a
 * cancellation travels back to the worker as a TaskCancelledException from its next report. The
 * task bar factory must be set before the registry is asked for its component, and TearDown
 * destroys the registry before it clears the factory.
 */
#include "utils/tasks/ScopedTask.h"
#include "utils/tasks/TaskManager.h"
#include "utils/tasks/TimedMessageTask.h"
#include "utils/testsupport/MessageLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace
{
/** Counts refreshes, standing in for the view layer's task bar. */
class FakeTaskBar : public TaskBarView
{
public:
    explicit FakeTaskBar(int& refreshCounter) : refreshes(refreshCounter) {}
    juce::Component& getComponent() override { return component; }
    // juce::CriticalSection is re-entrant, so a caller that already holds the lock on this thread
    // does not block here.
    void refreshProgress() override
    {
        // The task bar reads the registry under its lock, which the registry may already hold.
        const juce::ScopedLock scope(TaskManager::getInstance()->getLock());
        ++refreshes;
    }

private:
    juce::Component component;
    // Refers to the fixture's counter, so a bar must not refresh after the fixture has ended.
    int& refreshes;
};

class TaskRegistry : public testing::Test
{
protected:
    void SetUp() override
    {
        TaskManager::setTaskBarFactory([this] { return std::make_unique<FakeTaskBar>(refreshes); });
        registry = TaskManager::getInstance();
        ASSERT_NE(registry->getTaskBarComponent(), nullptr);
    }

    void TearDown() override
    {
        TaskManager::getInstance(true);
        // The factory captured the fixture's address, which would dangle once this test is over.
        TaskManager::setTaskBarFactory({});
    }

    void waitForTaskCount(size_t count)
    {
        // A failed ASSERT_TRUE returns only from this helper, so a timeout is recorded but the
        // calling test goes on.
        ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return registry->getTasks().size() == count; }));
    }

    /** Runs fn on a worker thread (as reports come from workers) and returns whether it threw. */
    static bool throwsCancelledOnWorker(const std::function<void()>& fn)
    {
        bool threw = false;
        std::thread worker(
            [&]
            {
                // Only the cancellation is caught; another exception would leave the thread
                // function and terminate the program.
                try
                {
                    fn();
                }
                catch (const TaskCancelledException&)
                {
                    threw = true;
                }
            });
        // The join comes before threw is read, so a plain bool is enough.
        worker.join();
        return threw;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    TaskManager* registry = nullptr;
    int refreshes = 0;
};

TEST_F(TaskRegistry, ConcurrentWorkersGetDistinctConsecutiveIdentifiers)
{
    std::vector<std::vector<std::uint32_t>> perThread(8);
    std::vector<std::thread> workers;
    for (auto& ids : perThread)
        workers.emplace_back(
            [&ids, this]
            {
                for (int i = 0; i < 50; ++i)
                    ids.push_back(registry->addTask("work"));
            });
    for (auto& worker : workers)
        worker.join();

    std::vector<std::uint32_t> all;
    for (const auto& ids : perThread)
        all.insert(all.end(), ids.begin(), ids.end());
    std::sort(all.begin(), all.end());
    // Identifier 0 has a meaning of its own in updateTask, so it must not be handed out.
    EXPECT_GE(all.front(), 1u);
    // 8 threads with 50 tasks each make 400 identifiers, so a first one of n needs a last one of n
    // + 399. A gap offset by a duplicate would pass this check but not the next.
    EXPECT_EQ(all.back() - all.front() + 1, all.size()); // no gaps, no duplicates
    EXPECT_TRUE(std::adjacent_find(all.begin(), all.end()) == all.end());
    waitForTaskCount(all.size());
}

TEST_F(TaskRegistry, UpdateBeforeTheInsertionRanTakesEffectAndDoesNotThrow)
{
    const auto id = registry->addCancellableTask("Loading");
    EXPECT_NO_THROW(registry->updateTask(id, 0.25f)); // not in the map yet: nothing to check
    EXPECT_NO_THROW(registry->updateTaskMessage(id, "Loading project"));
    waitForTaskCount(1);
    testsupport::runMessageLoopFor(10);
    const auto task = registry->getShownTask();
    EXPECT_FLOAT_EQ(task->getProgress(), 0.25f);
    EXPECT_EQ(task->getName(), "Loading project");
    // One insertion and two updates make at least three refreshes.
    EXPECT_GE(refreshes, 3);
}

TEST_F(TaskRegistry, CancelledTaskThrowsOnTheWorkersNextReport)
{
    const auto id = registry->addCancellableTask("Saving");
    const auto other = registry->addCancellableTask("Other");
    waitForTaskCount(2);
    // The front task is the one added first, so this cancels "Saving" and leaves "Other" running.
    registry->getTasks().front()->cancel(); // the user presses cancel on the message thread

    EXPECT_TRUE(throwsCancelledOnWorker([&] { registry->updateTask(id, 0.5f); }));
    EXPECT_TRUE(throwsCancelledOnWorker([&] { registry->updateTaskMessage(id, "still saving"); }));
    EXPECT_FALSE(throwsCancelledOnWorker([&] { registry->updateTask(other, 0.5f); }));
    testsupport::runMessageLoopFor(10);
    EXPECT_FLOAT_EQ(registry->getTasks().front()->getProgress(), 0.5f); // updated once more all the same
}

TEST_F(TaskRegistry, IdZeroChecksTheSingleTaskOrTheComposite)
{
    const auto only = registry->addCancellableTask("Measuring");
    waitForTaskCount(1);
    registry->getShownTask()->cancel();
    // With a single task, identifier 0 stands for that task, so its cancellation reaches a worker
    // that reports without an identifier.
    EXPECT_TRUE(throwsCancelledOnWorker([&] { registry->updateTask(0, 0.1f); }));
    registry->removeTask(only);
    waitForTaskCount(0);

    const auto a = registry->addCancellableTask("Measuring");
    const auto b = registry->addCancellableTask("Loading", true);
    waitForTaskCount(2);
    const auto composite = registry->getShownTask();
    EXPECT_EQ(composite->getName(), "Measuring / Loading");
    EXPECT_FLOAT_EQ(composite->getProgress(), 1.0f); // (0 + 2) / 2: busy takes part as 2.0
    EXPECT_FALSE(throwsCancelledOnWorker([&] { registry->updateTask(0, 0.1f); }));

    // Cancelling the composite must reach both members, so reports for 0, for a and for b throw
    // alike.
    composite->cancel();
    EXPECT_TRUE(throwsCancelledOnWorker([&] { registry->updateTask(0, 0.2f); }));
    EXPECT_TRUE(throwsCancelledOnWorker([&] { registry->updateTask(a, 0.2f); }));
    EXPECT_TRUE(throwsCancelledOnWorker([&] { registry->updateTaskMessage(b, "x"); }));

    // The cancellation ended the tasks of that moment; later work is not cancelled by it.
    registry->removeTask(a);
    registry->removeTask(b);
    waitForTaskCount(0);
    registry->addCancellableTask("Rescanning");
    registry->addCancellableTask("Exporting");
    waitForTaskCount(2);
    EXPECT_FALSE(throwsCancelledOnWorker([&] { registry->updateTask(0, 0.3f); }));
}

TEST_F(TaskRegistry, CompositeCancelSparesTasksThatCannotBeCancelled)
{
    const auto plain = registry->addTask("Analysing");
    registry->addCancellableTask("Exporting");
    waitForTaskCount(2);
    // One cancellable member is enough to make the composite cancellable, although the cancel then
    // passes over the plain task.
    EXPECT_TRUE(registry->getShownTask()->isCancellable());
    registry->getShownTask()->cancel();
    EXPECT_FALSE(throwsCancelledOnWorker([&] { registry->updateTask(plain, 0.5f); }));
}

TEST_F(TaskRegistry, DelayedRemovalShowsCompleteFirst)
{
    const auto id = registry->addTask("Filter export");
    registry->updateTask(id, 0.3f);
    registry->removeTask(id, 200);
    waitForTaskCount(1);
    // The last report was 0.3, so 1.0 can only come from the pending removal; its delay of 200 ms
    // leaves time to see it.
    ASSERT_TRUE(
        testsupport::runMessageLoopUntil([&] { return registry->getShownTask()->getProgress() == 1.0f; }));
    waitForTaskCount(0);
    registry->removeTask(id); // no longer there: ignored
    registry->updateTask(id, 0.5f);
    testsupport::runMessageLoopFor(10);
    EXPECT_TRUE(registry->getTasks().empty());
}

TEST_F(TaskRegistry, ScopedTaskRemovesItsTask)
{
    {
        ScopedTask scoped(registry->addTask("Rescan", true));
        waitForTaskCount(1);
    }
    // The task is removed by the destructor at the closing brace above, with no call to removeTask
    // here.
    waitForTaskCount(0);
}

TEST_F(TaskRegistry, OlderTimedMessageOnlyRemovesItsOwnTask)
{
    auto& messages = registry->getTimedMessages();
    const auto older = registry->addTask("Saved", true);
    // The map ties a text to the identifier that shows it now. When the older timer ends, the
    // entry already names the newer task, so neither that entry nor the newer task may be removed.
    messages["Saved"] = older;
    registry->startTimedMessageTask(older, 30);
    const auto newer = registry->addTask("Saved", true); // the same text shown again
    messages["Saved"] = newer;
    // 60000 ms keep the newer message alive for the whole test, while the older one ends after 30
    // ms.
    registry->startTimedMessageTask(newer, 60000);
    ASSERT_TRUE(testsupport::runMessageLoopUntil(
        [&] { return registry->findTask(older) == nullptr && registry->findTask(newer) != nullptr; }));

    // Leaves the loop a little more time, so that a wrong removal following the older one would
    // show in the checks below.
    testsupport::runMessageLoopFor(10);
    EXPECT_EQ(messages.at("Saved"), newer);
    EXPECT_NE(registry->findTask(newer), nullptr);
}
} // namespace
