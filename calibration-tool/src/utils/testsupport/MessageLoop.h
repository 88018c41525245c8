#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace testsupport
{
/** Runs the message loop of the calling (message) thread until the condition holds or the time-out
    has passed; returns the condition. The time-out is a safety net, never part of what is tested: it
    is set for an unloaded machine and scaled to this build and machine (velumo_test::scaledLimitMs). */
bool runMessageLoopUntil(const std::function<bool()>& condition, int timeoutMs = 20000);

/** Runs the message loop for the given time. */
void runMessageLoopFor(int milliseconds);
} // namespace testsupport
