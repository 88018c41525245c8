#include "utils/tasks/TaskManager.h"

TaskManager::TaskManager() = default;

TaskManager::~TaskManager() = default;
