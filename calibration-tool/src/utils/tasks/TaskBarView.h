#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/**
    What the task registry needs of the task bar, which belongs to the view layer: the component to
    place in the main window, and a refresh of its progress view after every change of the tasks.
    The view registers a factory with TaskManager::setTaskBarFactory.
*/
class TaskBarView
{
public:
    virtual ~TaskBarView() = default;

    /** The task bar component; owned by this view. */
    virtual juce::Component& getComponent() = 0;

    /** Shows the registry's current task (the only one, or the composite). Message thread; may be
        called while the registry lock is held. */
    virtual void refreshProgress() = 0;
};

using TaskBarFactory = std::function<std::unique_ptr<TaskBarView>()>;
