#pragma once

#include <juce_events/juce_events.h>

#include <functional>

class ExportMatrixListBox;

/**
    The receiver that an export or discard job posts its result to, in place of the slot matrix. Made
    on the message thread for one job, it lives until that job's one message has arrived, so the job
    never holds a pointer to a component that may go meanwhile. On the message thread it asks its
    target for the matrix that is to take the result now (the page's current one: a matrix replaced
    while the job ran is never called) and hands the message on; without a matrix the result is
    dropped. It then deletes itself.
*/
class ExportResultRelay : public juce::MessageListener
{
public:
    /** Gives the matrix to hand the result to, or null. Called on the message thread. */
    using Target = std::function<ExportMatrixListBox*()>;

    /** A new relay; the job's message ends its life. Message thread. */
    static ExportResultRelay* create(Target target);

    /** Number of relays whose message has not arrived yet. */
    static int getNumWaiting();

    void handleMessage(const juce::Message& message) override;

private:
    explicit ExportResultRelay(Target target);
    ~ExportResultRelay() override;

    Target target;
};
