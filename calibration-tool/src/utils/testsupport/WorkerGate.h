#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <mutex>

namespace testsupport
{
/**
    Holds one worker of a thread pool: occupy adds a job that, once it runs, waits until open is
    called. With a pool of one thread, the jobs added after it wait in the queue until then. The
    gate opens at the latest when it is destroyed, so a failing test never leaves the pool stuck.
*/
class WorkerGate
{
public:
    WorkerGate() = default;
    ~WorkerGate();
    WorkerGate(const WorkerGate&) = delete;
    WorkerGate& operator=(const WorkerGate&) = delete;

    /** Adds the holding job to the pool. */
    void occupy(juce::ThreadPool& pool);
    /** Whether the holding job has started (its worker is held). Any thread. */
    bool isHolding() const;
    /** Lets the holding job end. Any thread. */
    void open();

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool opened = false;
};
} // namespace testsupport
