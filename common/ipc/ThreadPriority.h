#pragma once

#include <juce_core/juce_core.h>

namespace ovrin::ipc
{

/** Maps the classic 0..10 thread priority scale (5 is normal) onto JUCE 7's priority classes. */
inline juce::Thread::Priority toThreadPriority(int priority) noexcept
{
    if (priority <= 2)
        return juce::Thread::Priority::background;
    if (priority <= 4)
        return juce::Thread::Priority::low;
    if (priority <= 6)
        return juce::Thread::Priority::normal;
    if (priority <= 8)
        return juce::Thread::Priority::high;
    return juce::Thread::Priority::highest;
}

} // namespace ovrin::ipc
