#pragma once

#include "utils/alerts/DialogService.h"

#include <deque>
#include <mutex>
#include <vector>

namespace testsupport
{
/**
    A dialog service for tests: records every box it is asked for and answers OK/Cancel boxes from a
    script (Cancel when the script is empty). Installs itself for its lifetime.

    Boxes answer at once unless keepBoxesOpenFor is given a time: then a box shown on the message thread
    runs the message loop for that long before it answers, as a real modal box does while the user
    reads it, so that code which shows a box in the middle of its work meets the messages delivered
    meanwhile.
*/
class ScriptedDialogs : public utility::DialogService
{
public:
    struct Box
    {
        enum Kind
        {
            message,
            okCancel
        };
        Kind kind;
        juce::MessageBoxIconType icon;
        juce::String title;
        juce::String text;
        bool onMessageThread;
    };

    ScriptedDialogs();
    ~ScriptedDialogs() override;

    /** Queues the answer of the next OK/Cancel box: true chooses "OK". Any thread. */
    void answerNext(bool chooseOk);

    /** From now on each box shown on the message thread runs the message loop for milliseconds before
        it answers (0: answers at once). Message thread. */
    void keepBoxesOpenFor(int milliseconds);

    /** Every box shown so far, in order. Any thread. */
    std::vector<Box> boxes() const;

    void showMessageBox(juce::MessageBoxIconType icon, const juce::String& title,
                        const juce::String& text) override;
    bool showOkCancelBox(juce::MessageBoxIconType icon, const juce::String& title,
                         const juce::String& text) override;

private:
    void record(Box::Kind kind, juce::MessageBoxIconType icon, const juce::String& title,
                const juce::String& text);
    /** The box's own message loop while it is open. */
    void stayOpen() const;

    mutable std::mutex lock;
    int openMilliseconds = 0;
    std::deque<bool> answers;
    std::vector<Box> shown;
    utility::ScopedDialogService installation;
};
} // namespace testsupport
