/*
 * Blocks a pool thread on a condition variable until a flag is set.
 */
#include "utils/testsupport/WorkerGate.h"

namespace testsupport
{
WorkerGate::~WorkerGate()
{
    open();
}

void WorkerGate::occupy(juce::ThreadPool& pool)
{
    pool.addJob(
        [this]
        {
            std::unique_lock guard(mutex);
            holding = true;
            // opened is never reset, so a job that starts after open does not wait at all.
            changed.wait(guard, [this] { return opened; });
        });
}

bool WorkerGate::isHolding() const
{
    const std::lock_guard guard(mutex);
    return holding;
}

void WorkerGate::open()
{
    const std::lock_guard guard(mutex);
    opened = true;
    changed.notify_all();
}
} // namespace testsupport
