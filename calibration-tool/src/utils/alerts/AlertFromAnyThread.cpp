#include "utils/alerts/AlertFromAnyThread.h"

#include "utils/alerts/DialogService.h"
#include "utils/tasks/TaskManager.h"

#include <atomic>
#include <functional>
#include <memory>

namespace
{
bool messageLoopHasStopped()
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager == nullptr || manager->hasStopMessageBeenSent();
}

/** Shows the box on the message thread and returns its answer; false when it can never be shown. */
bool showOnMessageThread(std::function<bool()> showBox)
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    if (manager == nullptr)
        return false;
    if (manager->isThisTheMessageThread())
        return showBox();
    if (messageLoopHasStopped())
        return false;

    // Shared, not on the caller's stack: a caller that gives up must not leave the posted function
    // pointing at a dead frame.
    struct Exchange
    {
        enum State
        {
            waiting,
            shown,
            abandoned
        };
        std::atomic<int> state{waiting};
        std::atomic<bool> answer{false};
        juce::WaitableEvent done;
    };
    auto exchange = std::make_shared<Exchange>();

    TaskManager::getInstance()->executeFunction(
        [exchange, showBox = std::move(showBox)]
        {
            int expected = Exchange::waiting;
            if (!exchange->state.compare_exchange_strong(expected, Exchange::shown))
                return;
            exchange->answer = showBox();
            exchange->done.signal();
        });

    // Wait without a limit while the loop runs; once it has stopped, a box that has not been shown yet
    // never will be (a box already on screen ends its own modal loop when the application quits).
    while (!exchange->done.wait(100))
    {
        if (!messageLoopHasStopped())
            continue;
        int expected = Exchange::waiting;
        if (exchange->state.compare_exchange_strong(expected, Exchange::abandoned))
            return false;
    }
    return exchange->answer;
}
} // namespace

bool showOkCancelBoxFromAnyThread(juce::MessageBoxIconType icon, const juce::String& title,
                                  const juce::String& text)
{
    return showOnMessageThread([=] { return utility::dialogService().showOkCancelBox(icon, title, text); });
}

void showMessageBoxFromAnyThread(juce::MessageBoxIconType icon, const juce::String& title,
                                 const juce::String& text)
{
    showOnMessageThread(
        [=]
        {
            utility::dialogService().showMessageBox(icon, title, text);
            return true;
        });
}

void showLocalisedMessage(const juce::String& key)
{
    showMessageBoxFromAnyThread(juce::MessageBoxIconType::InfoIcon, juce::translate(key + "Title"),
                                juce::translate(key + "Message"));
}
