/*
 * Runs small lambda jobs on the job pool and checks how it groups them, collects their error
 * codes, counts busy work, cancels, reports progress and stops. A test opens a group with a
 * callback that fills a Completion, queues jobs for it, then pumps the message loop until the
 * callback has run and the busy count is back at zero. A Gate keeps a worker inside a job where a
 * test has to look at a half-finished state. Completions, gates and counters are locals captured
 * by reference, so a test has to wait for its jobs and callbacks before it returns.
 */
#include "dsp/jobs/tests/JobTestSupport.h"

#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

using namespace jobtest;
using ovrintoolbox::ERR_CODE;

namespace
{
/** What the completion callback of a group was called with. */
struct Completion
{
    // A count and not a flag, so that a second completion of the same group would show up as 2.
    int calls = 0;
    std::uint32_t id = 0;
    void* context = nullptr;
    DspJobErrors errors;
    // Minus one means not sampled yet, because 0 is a possible count of finished children. The
    // polling test fills it in, not the callback.
    int childrenDoneAtCall = -1;
};

/** Blocks workers until opened. */
class Gate
{
public:
    // The flag changes under the mutex, so a worker between its check and its sleep cannot miss
    // the notification. The gate stays open afterwards.
    void open()
    {
        const std::lock_guard guard(mutex);
        isOpen = true;
        opened.notify_all();
    }
    // Waiting on the predicate covers spurious wake-ups, and returns at once if the gate was
    // opened before the worker got here.
    void wait()
    {
        std::unique_lock guard(mutex);
        opened.wait(guard, [this] { return isOpen; });
    }

private:
    std::mutex mutex;
    std::condition_variable opened;
    bool isOpen = false;
};

class JobFramework : public JobFixture
{
protected:
    DspJobManager* manager() { return DspJobManager::getInstance(); }

    // The task's id doubles as the group's id, so the same number finds both. total is the number
    // of jobs that progress is measured against; it does not hold the group open, as a group of
    // total 4 without jobs still completes. The callback writes through a reference, so completion
    // must outlive the group.
    std::uint32_t startGroup(Completion& completion, int total, void* context = nullptr)
    {
        const auto id = manager()->createTask("FunctionJob");
        manager()->startGroup(
            id, context,
            [&completion](std::uint32_t group, void* ctx, const DspJobErrors& errors)
            {
                ++completion.calls;
                completion.id = group;
                completion.context = ctx;
                completion.errors = errors;
            },
            total);
        return id;
    }

    // A failed ASSERT leaves only this helper, not the calling test, which then goes on to its own
    // expectations.
    void waitForCompletion(const Completion& completion)
    {
        // Tests for more than zero, so that a repeated callback ends the wait and is then reported
        // by the caller's check of the count.
        ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return completion.calls > 0; }));
        // Nothing further may arrive for the group.
        ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return manager()->getBusyCount() == 0; }));
    }
};

// Total 3 stands for one parent and the two children it queues from its own worker.
TEST_F(JobFramework, GroupCompletesOnceAfterAllJobsIncludingChildren)
{
    Completion completion;
    std::atomic<int> childrenDone{0};
    int context = 0;
    const auto id = startGroup(completion, 3, &context);

    manager()->addJob(new FunctionJob(id,
                                      [id, &childrenDone]
                                      {
                                          // The children join the group before the parent returns,
                                          // so the group still has open jobs when the parent ends.
                                          // Queued any later, they could find the group already
                                          // completed.
                                          for (int i = 0; i < 2; ++i)
                                              DspJobManager::getInstance()->addJob(
                                                  new FunctionJob(id,
                                                                  [&childrenDone]
                                                                  {
                                                                      ++childrenDone;
                                                                      return ovrintoolbox::OK;
                                                                  }),
                                                  true);
                                          return ovrintoolbox::OK;
                                      }),
                      true);
    // Record how many children had finished when the callback ran.
    ASSERT_TRUE(testsupport::runMessageLoopUntil(
        [&]
        {
            // Sampled at the first poll that sees the callback's effect; the test for a negative
            // value keeps later polls from overwriting it with a higher count.
            if (completion.calls > 0 && completion.childrenDoneAtCall < 0)
                completion.childrenDoneAtCall = childrenDone.load();
            return completion.calls > 0;
        }));
    // The callback has already run here, so this adds the wait for the busy count to reach zero,
    // during which a second completion could still arrive.
    waitForCompletion(completion);

    EXPECT_EQ(completion.calls, 1);
    EXPECT_EQ(completion.id, id);
    EXPECT_EQ(completion.context, &context);
    EXPECT_TRUE(completion.errors.empty());
    EXPECT_EQ(completion.childrenDoneAtCall, 2) << "the group ended before its child jobs";
    EXPECT_FALSE(manager()->hasGroup(id));
}

// Four jobs are announced and none is added: the group must not wait for the announced number.
TEST_F(JobFramework, GroupWithoutJobsCompletesAtOnce)
{
    Completion completion;
    const auto id = startGroup(completion, 4);
    waitForCompletion(completion);
    EXPECT_EQ(completion.calls, 1);
    EXPECT_EQ(completion.id, id);
    EXPECT_TRUE(completion.errors.empty());
    EXPECT_FALSE(manager()->hasGroup(id));
}

// The job that returns OK leaves no entry, and the one without a channel is filed under
// wholeJobChannel.
TEST_F(JobFramework, ErrorsAreCollectedPerChannelAndTheLaterCodeWins)
{
    Completion completion;
    const auto id = startGroup(completion, 4);
    manager()->addJob(new FunctionChannelJob(id, 0, [](std::uint32_t) { return ovrintoolbox::OK; }), true);
    manager()->addJob(new FunctionChannelJob(id, 1, [](std::uint32_t) { return ERR_CODE(12); }), true);
    manager()->addJob(new FunctionJob(id, [] { return ERR_CODE(20); }), true);
    waitForCompletion(completion);

    const DspJobErrors expected{{1u, ERR_CODE(12)}, {wholeJobChannel, ERR_CODE(20)}};
    EXPECT_EQ(completion.errors, expected);
    // Channels are numbered from zero in the map and from one in the text, so channel 1 reads "Ch
    // 2". The code of the whole job has no prefix and follows the channels.
    EXPECT_EQ(formatJobErrors(completion.errors),
              juce::String("Ch 2 : ") + ovrintoolbox::errCodeName(12) + ";" + ovrintoolbox::errCodeName(20));

    // A second code for a channel replaces the first.
    Completion again;
    const auto second = startGroup(again, 2);
    // Code 5 is stored for channel 3 directly, then the job on that channel returns 7. The map has
    // one entry per channel, so just 7 is left.
    manager()->setJobError(second, ERR_CODE(5), 3);
    manager()->addJob(new FunctionChannelJob(second, 3, [](std::uint32_t) { return ERR_CODE(7); }), true);
    waitForCompletion(again);
    EXPECT_EQ(again.errors, (DspJobErrors{{3u, ERR_CODE(7)}}));
}

struct ErrorTextCase
{
    const char* name;
    DspJobErrors errors;
    juce::String expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of its raw bytes.
void PrintTo(const ErrorTextCase& c, std::ostream* os)
{
    *os << c.name;
}

class ErrorText : public ::testing::TestWithParam<ErrorTextCase>
{
};

TEST_P(ErrorText, IsFormattedAsShownToTheUser)
{
    EXPECT_EQ(formatJobErrors(GetParam().errors), GetParam().expected);
}

// The second case lists the whole job, channel 9 and channel 0 in that order and expects channel
// 0, channel 9, then the whole job, so the text does not follow the order of insertion. A code
// without a name still gets a text with its number. The marker -1 drops its entry entirely, with
// neither a label nor a separator left behind.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorText,
    ::testing::Values(
        ErrorTextCase{"Empty", {}, ""},
        ErrorTextCase{
            "SeveralChannelsAscendingWholeJobLast",
            {{wholeJobChannel, ERR_CODE(176)}, {9u, ERR_CODE(1)}, {0u, ERR_CODE(16)}},
            "Ch 1 : TIMEDISTEST_INVALID_INPUT;Ch 10 : GENERAL_MEM_ALLOC_ERR;ERR_OPERATION_CANCELED"},
        ErrorTextCase{"UndefinedCode", {{2u, ERR_CODE(177)}}, "Ch 3 : ERR_CODE 177 not defined"},
        ErrorTextCase{"NoCodeMarkerIsSkipped",
                      {{0u, static_cast<ERR_CODE>(-1)}, {1u, ERR_CODE(12)}},
                      "Ch 2 : CHECKREC_TOO_MANY_CLIPPED_SAMPLES"}),
    [](const auto& info) { return std::string(info.param.name); });

// The signals mark the busy count leaving zero and returning to it, not single jobs. Here the
// count goes 1, 2, 1, 0, which gives one busy and one idle signal; the last job then adds one more
// of each.
TEST_F(JobFramework, BusyAndIdleSignalsCoverGroupedAndUngroupedWork)
{
    int busy = 0;
    int idle = 0;
    manager()->busySignal.connect([&] { ++busy; });
    manager()->idleSignal.connect([&] { ++idle; });

    // Ungrouped activity starts first and ends while a grouped job still runs.
    manager()->postMessage(new DspJobStartedMessage(noDspJobGroup));
    Gate gate;
    Completion completion;
    const auto id = startGroup(completion, 1);
    manager()->addJob(new FunctionJob(id,
                                      [&gate]
                                      {
                                          gate.wait();
                                          return ovrintoolbox::OK;
                                      }),
                      true);
    // Both starts must be counted before the ungrouped one is ended, or the count could touch zero
    // in between and raise an early idle signal.
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return manager()->getBusyCount() == 2; }));
    // Ends the activity that the started message above opened. No pool job stands behind either of
    // them.
    manager()->postUngroupedJobFinished();
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return manager()->getBusyCount() == 1; }));
    EXPECT_EQ(busy, 1);
    EXPECT_EQ(idle, 0) << "idle while a job still runs";

    gate.open();
    waitForCompletion(completion);
    EXPECT_EQ(busy, 1);
    EXPECT_EQ(idle, 1);

    // A job of no group counts too, and completes no group.
    manager()->addJob(new FunctionJob(noDspJobGroup, [] { return ERR_CODE(3); }), true);
    // Waits for the signal itself, since there is no completion to wait for. The job's code 3 has
    // no group to be reported to.
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return idle == 2; }));
    EXPECT_EQ(busy, 2);
    EXPECT_FALSE(manager()->hasGroup(noDspJobGroup));
}

// The group is cancelled before its jobs are queued, so the result does not depend on how soon a
// worker picks them up.
TEST_F(JobFramework, CancelledGroupSkipsItsJobsWithCode176)
{
    Completion completion;
    const auto id = startGroup(completion, 2);
    manager()->cancelGroup(id);
    std::atomic<int> runs{0};
    for (std::uint32_t channel = 0; channel < 2; ++channel)
        manager()->addJob(new FunctionChannelJob(id, channel,
                                                 [&runs](std::uint32_t)
                                                 {
                                                     ++runs;
                                                     return ovrintoolbox::OK;
                                                 }),
                          true);
    waitForCompletion(completion);
    EXPECT_EQ(runs.load(), 0);
    // Two skipped channel jobs give one entry for the whole job, not one for each channel.
    EXPECT_EQ(completion.errors, (DspJobErrors{{wholeJobChannel, ovrintoolbox::ERR_OPERATION_CANCELED}}));

    // The no-group id cannot be cancelled.
    manager()->cancelGroup(noDspJobGroup);
    // Ungrouped jobs share this id, so a cancel that stuck to it would stop unrelated work. The
    // job running, which takes runs from 0 to 1, shows that it did not.
    manager()->addJob(new FunctionJob(noDspJobGroup,
                                      [&runs]
                                      {
                                          ++runs;
                                          return ovrintoolbox::OK;
                                      }),
                      true);
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return runs.load() == 1; }));
}

TEST_F(JobFramework, ExceptionOfAJobBecomesItsErrorCode)
{
    Completion completion;
    const auto id = startGroup(completion, 1);
    // The return type is spelled out because a lambda that just throws would be deduced to return
    // void.
    manager()->addJob(new FunctionJob(id, []() -> ERR_CODE { throw std::bad_alloc(); }), true);
    waitForCompletion(completion);
    EXPECT_EQ(completion.errors, (DspJobErrors{{wholeJobChannel, ovrintoolbox::GENERAL_MEM_ALLOC_ERR}}));
}

// One of two announced jobs finishes while the gate holds the other, so progress rests at 1 / 2 =
// 0.5 and the group cannot end before the value is seen.
TEST_F(JobFramework, GroupProgressFollowsFinishedJobs)
{
    Completion completion;
    Gate gate;
    const auto id = startGroup(completion, 2);
    manager()->addJob(new FunctionJob(id, [] { return ovrintoolbox::OK; }), true);
    manager()->addJob(new FunctionJob(id,
                                      [&gate]
                                      {
                                          gate.wait();
                                          return ovrintoolbox::OK;
                                      }),
                      true);
    ASSERT_TRUE(testsupport::runMessageLoopUntil(
        [&]
        {
            // Looked up anew at each poll, and null is accepted as not there yet. Comparing floats
            // with == works because 0.5 is exact in binary.
            const auto task = TaskManager::getInstance()->findTask(id);
            return task != nullptr && task->getProgress() == 0.5f;
        }));
    gate.open();
    waitForCompletion(completion);
}

struct PoolSizeCase
{
    const char* name;
    // Empty means that the setting is not written at all, which differs from writing 0.
    std::optional<int> setting;
    int threads;
};

void PrintTo(const PoolSizeCase& c, std::ostream* os)
{
    *os << c.name;
}

class PoolSize : public JobFixture, public ::testing::WithParamInterface<PoolSizeCase>
{
};

TEST_P(PoolSize, FollowsTheCpuSetting)
{
    // This call precedes the write of the setting and the plain call follows it, so the thread
    // count is read from a manager that could see the new value.
    DspJobManager::getInstance(true);
    if (GetParam().setting)
        SettingsManager::userSettings().setValue(settingkeys::cpu, *GetParam().setting);
    EXPECT_EQ(DspJobManager::getInstance()->getNumThreads(), GetParam().threads);
}

// 0 and -3 both give one thread, since a pool without threads would run no job. 3 is taken as it
// is, and without a setting the number of CPUs counts.
INSTANTIATE_TEST_SUITE_P(Cases, PoolSize,
                         ::testing::Values(PoolSizeCase{"Default", std::nullopt,
                                                        juce::SystemStats::getNumCpus()},
                                           PoolSizeCase{"Zero", 0, 1}, PoolSizeCase{"Negative", -3, 1},
                                           PoolSizeCase{"Three", 3, 3}),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace

namespace
{
/** A job that ends when the pool asks it to, and one that ignores the request until its gate opens
    (as work stuck in a peer's call would). */
TEST_F(JobFramework, StoppingAllJobsWaitsForJobsThatEndAndGivesUpOnOthersAtItsBound)
{
    std::atomic<bool> politeRunning{false};
    manager()->addJob(new FunctionJob(noDspJobGroup,
                                      [&politeRunning]
                                      {
                                          // Set from inside the job, so that the stop below meets
                                          // a running job and not one still waiting in the queue.
                                          politeRunning = true;
                                          // The pool's request to stop is just a flag, so the job
                                          // has to poll it. getCurrentThreadPoolJob gives the job
                                          // of the calling worker thread.
                                          while (
                                              !juce::ThreadPoolJob::getCurrentThreadPoolJob()->shouldExit())
                                              juce::Thread::sleep(5);
                                          return ovrintoolbox::OK;
                                      }),
                      true);
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return politeRunning.load(); }));
    // The minute is an upper bound: the call returns true as soon as the job has seen the request
    // and ended.
    EXPECT_TRUE(manager()->stopAllJobs(60000));
    EXPECT_EQ(manager()->getNumJobs(), 0);

    Gate gate;
    std::atomic<bool> stuckRunning{false};
    manager()->addJob(new FunctionJob(noDspJobGroup,
                                      [&]
                                      {
                                          stuckRunning = true;
                                          gate.wait();
                                          return ovrintoolbox::OK;
                                      }),
                      true);
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return stuckRunning.load(); }));
    // The job sits in the gate and does not look at the request, so the 200 ms run out. The result
    // is false and the job still counts as being in the pool.
    EXPECT_FALSE(manager()->stopAllJobs(200));
    EXPECT_EQ(manager()->getNumJobs(), 1);
    gate.open();
    // The gate has to open first. The job then ends by itself, and the same call that failed
    // before succeeds.
    EXPECT_TRUE(manager()->stopAllJobs(60000));
    // An empty pool does not yet mean a busy count of zero, so that is awaited separately before
    // the test ends.
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return manager()->getBusyCount() == 0; }));
}

TEST_F(JobFramework, ReasonsOfFailuresReachTheReportingCallbackInOrder)
{
    bool done = false;
    juce::StringArray reasons;
    DspJobErrors errors;
    const auto id = manager()->createTask("FunctionJob");
    // Registered directly and not through startGroup, because Completion has no place for the
    // reasons.
    manager()->startReportingGroup(
        id, nullptr,
        [&](std::uint32_t, void*, const DspJobErrors& e, const juce::StringArray& r)
        {
            errors = e;
            reasons = r;
            // Set last, so that the errors and reasons are filled in once the loop sees it.
            done = true;
        },
        1);
    manager()->addJob(new FunctionJob(id,
                                      [id]
                                      {
                                          // Added before the job returns, while the group is
                                          // certain to be open.
                                          DspJobManager::getInstance()->addJobErrorReason(id, "first");
                                          DspJobManager::getInstance()->addJobErrorReason(id, "second");
                                          return static_cast<ERR_CODE>(-1);
                                      }),
                      true);
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return done; }));
    EXPECT_EQ(reasons, juce::StringArray({"first", "second"}));
    // The marker -1 is kept in the map, although formatJobErrors leaves it out of the text; the
    // reasons carry the explanation here.
    EXPECT_EQ(errors, (DspJobErrors{{wholeJobChannel, static_cast<ERR_CODE>(-1)}}));
    EXPECT_FALSE(manager()->hasGroup(id)) << "the reasons leave with the group";
}
} // namespace
