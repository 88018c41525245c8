#include "utils/messaging/ExecuteFunctionMessageHandler.h"

#include <limits>

namespace utility
{
namespace
{
juce::int64 wallClockMillis()
{
    return juce::Time::currentTimeMillis();
}
} // namespace

ExecuteFunctionMessageHandler::DelayedExecutionHandler::~DelayedExecutionHandler()
{
    runAllNow();
    stopTimer();
}

void ExecuteFunctionMessageHandler::DelayedExecutionHandler::add(
    std::unique_ptr<ExecuteFunctionMessage> message)
{
    const auto delay = static_cast<std::uint32_t>(message->delayMs);
    const auto due = wallClockMillis() + static_cast<juce::int64>(delay);

    // A multimap inserts after the entries with the same key, which keeps the order of handling.
    queue.emplace(due, std::move(message));
    timerCallback();
}

void ExecuteFunctionMessageHandler::DelayedExecutionHandler::timerCallback()
{
    stopTimer();

    while (!queue.empty())
    {
        auto earliest = queue.begin();
        if (earliest->first > wallClockMillis())
            break;

        const auto message = std::move(earliest->second);
        queue.erase(earliest);

        try
        {
            message->function();
        }
        catch (...)
        {
            armForEarliest(); // the entry has left the queue; keep the others armed
            throw;
        }
    }

    armForEarliest();
}

void ExecuteFunctionMessageHandler::DelayedExecutionHandler::armForEarliest()
{
    if (queue.empty())
        return;

    const auto wait = queue.begin()->first - wallClockMillis();
    // Timers take an int: a longer wait fires early and re-arms, as timerCallback checks the due time.
    const auto interval = juce::jlimit<juce::int64>(1, std::numeric_limits<int>::max(), wait);
    startTimer(static_cast<int>(interval));
}

void ExecuteFunctionMessageHandler::DelayedExecutionHandler::runAllNow()
{
    while (!queue.empty())
    {
        auto earliest = queue.begin();
        const auto message = std::move(earliest->second);
        queue.erase(earliest);
        message->function();
    }
}

void ExecuteFunctionMessageHandler::executeFunction(std::function<void()> function,
                                                    std::int32_t delayMs) const
{
    if (!function)
    {
        jassertfalse; // callers never post an empty function
        return;
    }
    postMessage(new ExecuteFunctionMessage(std::move(function), delayMs));
}

void ExecuteFunctionMessageHandler::handleMessage(const ExecuteFunctionMessage& message)
{
    if (message.delayMs == 0)
        message.function();
    else
        delayedExecution.add(std::make_unique<ExecuteFunctionMessage>(message.function, message.delayMs));
}
} // namespace utility
