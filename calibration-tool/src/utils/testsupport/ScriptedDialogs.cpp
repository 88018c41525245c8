/*
 * Stands in for real dialog boxes: a request is recorded, optionally kept open by running the
 * message loop, and an OK/Cancel box is then answered from a queue. The mutex guards the recorded
 * boxes and the answers.
 */
#include "utils/testsupport/ScriptedDialogs.h"

#include "utils/testsupport/MessageLoop.h"

namespace testsupport
{
// installation is the last member, so the lists and the mutex exist before a box can arrive.
ScriptedDialogs::ScriptedDialogs() : installation(*this) {}

ScriptedDialogs::~ScriptedDialogs() = default;

void ScriptedDialogs::answerNext(bool chooseOk)
{
    const std::lock_guard<std::mutex> guard(lock);
    answers.push_back(chooseOk);
}

void ScriptedDialogs::keepBoxesOpenFor(int milliseconds)
{
    openMilliseconds = milliseconds;
}

void ScriptedDialogs::stayOpen() const
{
    const auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    // The thread test comes first, so openMilliseconds is read on the message thread and needs no
    // lock.
    if (manager != nullptr && manager->isThisTheMessageThread() && openMilliseconds > 0)
        runMessageLoopFor(openMilliseconds);
}

std::vector<ScriptedDialogs::Box> ScriptedDialogs::boxes() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return shown;
}

// The caller must hold lock.
void ScriptedDialogs::record(Box::Kind kind, juce::MessageBoxIconType icon, const juce::String& title,
                             const juce::String& text)
{
    const auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    const bool onMessageThread = manager != nullptr && manager->isThisTheMessageThread();
    shown.push_back({kind, icon, title, text, onMessageThread});
}

void ScriptedDialogs::showMessageBox(juce::MessageBoxIconType icon, const juce::String& title,
                                     const juce::String& text)
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        record(Box::message, icon, title, text);
    }
    stayOpen();
}

bool ScriptedDialogs::showOkCancelBox(juce::MessageBoxIconType icon, const juce::String& title,
                                      const juce::String& text)
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        record(Box::okCancel, icon, title, text);
    }
    // Runs without the lock, because a box shown by a message handled meanwhile would block on it.
    // Such an inner box takes its answer from the queue before this one does.
    stayOpen();
    const std::lock_guard<std::mutex> guard(lock);
    if (answers.empty())
        return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
}
} // namespace testsupport
