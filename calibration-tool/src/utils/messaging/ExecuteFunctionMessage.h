#pragma once

#include <juce_events/juce_events.h>

#include <cstdint>
#include <functional>

namespace utility
{
/** A function to run on the message thread, now (delay 0) or after a delay in milliseconds. */
class ExecuteFunctionMessage : public juce::Message
{
public:
    ExecuteFunctionMessage(std::function<void()> functionToRun, std::int32_t delayInMs)
        : function(std::move(functionToRun)), delayMs(delayInMs)
    {
    }

    std::function<void()> function;

    /** Delay in milliseconds, taken as unsigned (so -1 is about 49.7 days); 0 runs when handled. */
    std::int32_t delayMs;
};
} // namespace utility
