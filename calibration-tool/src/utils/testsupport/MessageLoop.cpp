/*
 * Lets tests wait by running JUCE's message loop, in 5 ms slices between checks of a condition or
 * for one fixed time.
 */
#include "utils/testsupport/MessageLoop.h"

#include <velumo_test/TimeLimit.h>

namespace testsupport
{
bool runMessageLoopUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() +
                     static_cast<juce::uint32>(velumo_test::scaledLimitMs(timeoutMs));
    while (!condition())
    {
        // The last slice may have made the condition true, so it is checked once more.
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

void runMessageLoopFor(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}
} // namespace testsupport
