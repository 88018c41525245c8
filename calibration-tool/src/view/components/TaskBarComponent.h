#pragma once

#include "utils/tasks/TaskBarView.h"
#include "view/components/ProgressBarComponent.h"

class TaskManager;

/**
    The task bar of the main window's header: the product logo and the progress bar of the task
    registry's running work. Message thread only.
*/
class TaskBarComponent : public juce::Component
{
public:
    explicit TaskBarComponent(TaskManager& registry);
    ~TaskBarComponent() override;

    ProgressBarComponent& getProgressBar() { return progressBar; }

    void lookAndFeelChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    juce::Image logo;
    ProgressBarComponent progressBar;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TaskBarComponent)
};

/** The registry's task bar: made and stored in the registry on the first call. Message thread. */
TaskBarComponent* getTaskBar(TaskManager* registry);

/** Shows text in the task bar as a running task for milliseconds. Message thread. */
void showTimedMessage(const juce::String& text, int milliseconds);

/** Removes the timed message with that text at once; nothing when none is shown. Message thread. */
void hideTimedMessage(const juce::String& text);
