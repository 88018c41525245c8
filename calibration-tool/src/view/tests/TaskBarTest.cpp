// The task bar: progress, stripes, text and the cancel button against real worker threads.

#include "utils/tasks/TaskManager.h"
#include "view/components/MouseListenerHandler.h"
#include "view/components/TaskBarComponent.h"
#include "view/tests/ViewTestSupport.h"

#include <atomic>
#include <thread>

namespace
{
using testsupport::runMessageLoopUntil;

// Each test changes tasks or messages through the singleton registry and then pumps the message
// loop until the bar has caught up, so checks on the bar come after a wait. The pointers are
// borrowed: SetUp fetches them again for each test and nothing here deletes them.
class TaskBar : public ViewTest
{
protected:
    void SetUp() override
    {
        // The base goes first so that the default look and feel is set before the bar is fetched
        // and laid out.
        ViewTest::SetUp();
        registry = TaskManager::getInstance();
        bar = getTaskBar(registry);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test dereferences a
        // null bar.
        ASSERT_NE(bar, nullptr);
        bar->setBounds(0, 0, 300, 70);
        progress = &bar->getProgressBar();
    }
    void TearDown() override
    {
        TaskManager::getInstance(true);
        ViewTest::TearDown();
    }

    /** Waits until the bar shows a task named text. */
    bool showsText(const juce::String& text)
    {
        // The text alone would not prove that the bar is on screen, so both conditions must hold
        // in the same poll.
        return runMessageLoopUntil([&] { return progress->isVisible() && progress->getText() == text; });
    }

    TaskManager* registry = nullptr;
    TaskBarComponent* bar = nullptr;
    ProgressBarComponent* progress = nullptr;
};

TEST_F(TaskBar, HalfProgressFillsHalfTheBar)
{
    progress->setBounds(0, 0, 200, 20);
    const auto id = registry->addTask("Filters");
    ASSERT_TRUE(showsText("Filters"));
    EXPECT_FALSE(progress->getCancelButton().isVisible()) << "not cancellable";
    EXPECT_EQ(progress->getBarWidth(), 200);

    registry->updateTask(id, 0.5f);
    // Comparing floats with == works here because 0.5 has an exact binary representation.
    ASSERT_TRUE(runMessageLoopUntil([&] { return progress->getProgress() == 0.5f; }));
    const auto image = render(*progress);
    // Half of 200 pixels fills columns 0 to 99, so 99 is the last filled column and 100 the first
    // empty one.
    const juce::Colour barColour(ProgressBarComponent::barColour);
    // Row 2 avoids the outline; the glyphs sit in the middle rows only.
    EXPECT_EQ(image.getPixelAt(99, 2), barColour);
    EXPECT_NE(image.getPixelAt(100, 2), barColour);

    registry->removeTask(id);
    ASSERT_TRUE(runMessageLoopUntil([&] { return !progress->isVisible(); }));
}

TEST_F(TaskBar, IndeterminateWorkShowsMovingStripes)
{
    progress->setBounds(0, 0, 200, 20);
    registry->addTask("Scanning", true);
    ASSERT_TRUE(showsText("Scanning"));
    // A progress above 1 is how the bar marks work of unknown length.
    ASSERT_GT(progress->getProgress(), 1.0f);
    const auto first = render(*progress);
    const int frame = progress->getFrameCounter();
    // The two pictures must be exactly one frame apart, as the shift check below expects a move of
    // one pixel.
    ASSERT_TRUE(runMessageLoopUntil([&] { return progress->getFrameCounter() == frame + 1; }, 2000));
    const auto second = render(*progress);
    int differing = 0, shifted = 0;
    // Column x of the new frame is compared with x + 1 of the old one, a move to the left. The 197
    // columns leave out both outer edges, and 190 matches leave room for 7 misfits.
    for (int x = 1; x < 198; ++x)
    {
        differing += first.getPixelAt(x, 2) != second.getPixelAt(x, 2) ? 1 : 0;
        shifted += first.getPixelAt(x + 1, 2) == second.getPixelAt(x, 2) ? 1 : 0;
    }
    // A bar of one flat colour would pass the shift check too, so some columns must also have
    // changed.
    EXPECT_GE(differing, 5) << "the stripes moved";
    EXPECT_GE(shifted, 190) << "by one pixel per frame";
}

TEST_F(TaskBar, LongTextStartsAtThreeAndShortTextIsCentred)
{
    progress->setBounds(0, 0, 200, 20);
    const auto id = registry->addTask("Short");
    ASSERT_TRUE(showsText("Short"));
    // A text 50 pixels wide would start at (200 - 50) / 2 = 75.
    EXPECT_FLOAT_EQ(progress->getTextX(), (200.0f - progress->getTextWidth()) / 2.0f);
    registry->removeTask(id);
    const auto longText = juce::String::repeatedString("Loading a very long project name ", 4);
    registry->addTask(longText);
    ASSERT_TRUE(showsText(longText));
    // Centring a text wider than the bar would give a negative start, such as (200 - 600) / 2 =
    // -200, and cut off its beginning.
    EXPECT_FLOAT_EQ(progress->getTextX(), 3.0f);
}

/** A worker that reports progress until its task is cancelled. */
struct Worker
{
    explicit Worker(std::uint32_t taskId)
        : thread(
              [this, taskId]
              {
                  for (int i = 0; !stop.load(); ++i)
                  {
                      try
                      {
                          // The value cycles from 0.00 to 0.99, for example 0.50 at i = 250, and
                          // so never looks indeterminate. This call is also where the worker
                          // learns of a cancellation, by exception.
                          TaskManager::getInstance()->updateTask(taskId, (float)(i % 100) / 100.0f);
                      }
                      catch (const TaskCancelledException&)
                      {
                          // Set on this path only, which tells a cancelled task from a worker
                          // stopped by its destructor.
                          cancelled = true;
                          return;
                      }
                      std::this_thread::yield();
                  }
              })
    {
    }
    // The join is needed even after a cancellation: a thread that has returned is still joinable,
    // and destroying it unjoined would terminate the program.
    ~Worker()
    {
        stop = true;
        thread.join();
    }
    std::atomic<bool> stop{false}, cancelled{false};
    // Declared last so that both flags are initialised before the thread that uses them starts.
    std::thread thread;
};

TEST_F(TaskBar, CancelButtonEndsTheWorkersTaskAlsoThroughTheComposite)
{
    // With two tasks the bar stands for both, and the click must still reach the worker of the
    // first.
    for (int tasks : {1, 2})
    {
        SCOPED_TRACE(tasks);
        std::vector<std::uint32_t> ids;
        for (int i = 0; i < tasks; ++i)
            ids.push_back(registry->addCancellableTask("Loading " + juce::String(i)));
        ASSERT_TRUE(runMessageLoopUntil(
            [&] { return progress->isVisible() && registry->getTasks().size() == ids.size(); }));
        auto worker = std::make_unique<Worker>(ids.front());
        ASSERT_TRUE(runMessageLoopUntil([&] { return progress->getCancelButton().isVisible(); }));
        progress->resized();
        EXPECT_EQ(progress->getBarWidth(), progress->getWidth() - 20);

        progress->getCancelButton().triggerClick();
        ASSERT_TRUE(runMessageLoopUntil([&] { return worker->cancelled.load(); }));
        // Joins the worker before the tasks are removed, so that it cannot update an id that is
        // already gone.
        worker.reset();
        for (auto id : ids)
            registry->removeTask(id);
        ASSERT_TRUE(runMessageLoopUntil([&] { return !progress->isVisible(); }));
    }
}

TEST_F(TaskBar, TimedMessageComesAndGoesAndHideOfAnUnknownTextDoesNothing)
{
    hideTimedMessage("never shown");
    // A minute is far longer than the test, so the message can only vanish through the hide call;
    // the 50 ms message below has no hide call and needs its timer.
    showTimedMessage("Hint", 60000);
    ASSERT_TRUE(showsText("Hint"));
    EXPECT_EQ(progress->getProperties()["text"].toString(), "Hint") << "the component-tree dump reads it";
    hideTimedMessage("Hint");
    ASSERT_TRUE(runMessageLoopUntil([&] { return !progress->isVisible(); }));
    EXPECT_FALSE(progress->getProperties().contains("text"));
    EXPECT_TRUE(registry->getTimedMessages().empty());

    showTimedMessage("Short-lived", 50);
    ASSERT_TRUE(showsText("Short-lived"));
    ASSERT_TRUE(runMessageLoopUntil([&] { return registry->getTasks().empty(); })) << "ends by its timer";
}
} // namespace

namespace
{
TEST_F(TaskBar, HoverHintShowsAfterTheDelayAndOnceOnlyOnce)
{
    juce::Component target;
    target.setBounds(0, 0, 50, 20);
    auto* hint = MouseListenerHandler::getInstance()->attachHint(target, "Hover hint", 60000, 10, true);
    // The handler is called directly with a made-up event, so the real pointer's position does not
    // matter.
    const juce::MouseEvent event(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f,
                                 0.0f, 0.0f, &target, &target, juce::Time(), {}, juce::Time(), 0, false);
    hint->mouseEnter(event);
    ASSERT_TRUE(showsText("Hover hint"));
    EXPECT_TRUE(hint->wasShown());
    hideTimedMessage("Hover hint");
    ASSERT_TRUE(runMessageLoopUntil([&] { return !progress->isVisible(); }));

    hint->mouseExit(event);
    hint->mouseEnter(event);
    // An absence cannot be polled for, so this waits a fixed time, ten times the hint's delay of
    // 10 ms.
    testsupport::runMessageLoopFor(100);
    EXPECT_FALSE(progress->isVisible()) << "a once-only hint is not shown again";
    // The listener is taken off while both the target and the hint still exist.
    target.removeMouseListener(hint);
    MouseListenerHandler::getInstance(true);
}
} // namespace
