#pragma once

#include "utils/messaging/ExecuteFunctionMessageHandler.h"
#include "utils/singleton/OvrinSingleton.h"

/**
    The process-wide task registry. Its function handler is the application's general way onto the
    message thread: alerts from worker threads and the main component's first page are posted through it.
*/
class TaskManager : public Ovrin::Singleton<TaskManager>, public utility::ExecuteFunctionMessageHandler
{
public:
    ~TaskManager() override;

private:
    friend class Ovrin::Singleton<TaskManager>;
    TaskManager();

    JUCE_DECLARE_NON_COPYABLE(TaskManager)
};
