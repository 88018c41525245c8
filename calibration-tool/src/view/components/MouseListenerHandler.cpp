/*
 * Turns pointer events into timed hints: entering starts a one-shot delay, its expiry shows the
 * text, and leaving a repeating hint cancels the delay or schedules the hiding. Components
 * attached with the same text share one listener and its state.
 */
#include "view/components/MouseListenerHandler.h"

#include "utils/tasks/TaskManager.h"
#include "view/components/TaskBarComponent.h"

MouseListenerHandler::MouseListenerMessage::MouseListenerMessage(const juce::String& hint, int display,
                                                                 int delay, bool showOnce)
    : text(hint), displayMs(display), delayMs(delay), once(showOnce)
{
}

MouseListenerHandler::MouseListenerMessage::~MouseListenerMessage()
{
    stopTimer();
    if (shown && TaskManager::hasInstance())
        hideTimedMessage(text);
}

void MouseListenerHandler::MouseListenerMessage::mouseEnter(const juce::MouseEvent&)
{
    if (once && shown)
        return;
    startTimer(delayMs);
}

void MouseListenerHandler::MouseListenerMessage::mouseExit(const juce::MouseEvent&)
{
    if (once)
        return;
    // A running timer means this hover has not shown the text yet, so cancelling is enough.
    if (isTimerRunning())
    {
        stopTimer();
        return;
    }
    // Copied, so the task does not depend on this listener still existing.
    const auto hint = text;
    TaskManager::getInstance()->executeFunction([hint] { hideTimedMessage(hint); }, 2000);
}

void MouseListenerHandler::MouseListenerMessage::timerCallback()
{
    stopTimer();
    showTimedMessage(text, displayMs);
    // Stays false for a repeating hint, so mouseEnter() keeps starting the timer.
    shown = once;
}

MouseListenerHandler::~MouseListenerHandler()
{
    listeners.clear();
}

MouseListenerHandler::MouseListenerMessage* MouseListenerHandler::attachHint(juce::Component& component,
                                                                             const juce::String& text,
                                                                             int displayMs, int delayMs,
                                                                             bool once)
{
    auto& listener = listeners[text];
    // Only the first call for a text sets its timings: a delayMs of 500 after 1000 still waits
    // 1000.
    if (listener == nullptr)
        listener = std::make_unique<MouseListenerMessage>(text, displayMs, delayMs, once);
    component.addMouseListener(listener.get(), true);
    return listener.get();
}
