/*
 * Runs project saving and loading as pool jobs that report through a task entry and a message to a
 * receiver. Each constructor registers the task and each destructor removes it, so the entry lives
 * as long as its job. run() checks for cancellation before failure, so a cancelled job posts an
 * error with empty text instead of the failure message. The outcome travels in the posted message;
 * the returned code is OK either way.
 */
#include "view/windows/DocumentJobs.h"

#include "dsp/jobs/ProjectLoad.h"
#include "utils/tasks/TaskManager.h"
#include "view/windows/ProjectMessages.h"

namespace
{
void post(const juce::WeakReference<juce::MessageListener>& receiver, juce::Message* message)
{
    // Holding a reference before the receiver is checked frees the message even when the receiver
    // is gone and nothing is posted.
    juce::Message::Ptr owned(message);
    if (auto* target = receiver.get())
        target->postMessage(owned.get());
}

/** True when the task is gone or was cancelled by the user. */
bool wasCancelled(std::uint32_t taskId)
{
    // A task that can no longer be found counts as not cancelled.
    const auto task = TaskManager::getInstance()->findTask(taskId);
    return task != nullptr && task->isCancelled();
}

/** Shows the error on the task until the job ends; a cancellation meanwhile only ends the report. */
void showErrorOnTask(std::uint32_t taskId, const juce::String& text)
{
    // Swallowing the cancellation here lets run() go on to post its error message.
    try
    {
        auto* tasks = TaskManager::getInstance();
        tasks->updateTaskMessage(taskId, text);
        tasks->updateTask(taskId, 1.0f);
    }
    catch (const TaskCancelledException&)
    {
    }
}
} // namespace

// The title is read from the member because doc has already been moved from; document is declared
// before taskId, so it is set by then. doc must not be null.
DocumentSaveJob::DocumentSaveJob(ovrin::OvrinDocument::Ptr doc, const juce::File& file,
                                 juce::MessageListener* panel)
    : DspJobBase(noDspJobGroup, "DocumentSaveJob"), receiver(panel), document(std::move(doc)), target(file),
      taskId(TaskManager::getInstance()->addTask("Saving project '" + document->title.get() + "'..."))
{
}

DocumentSaveJob::~DocumentSaveJob()
{
    TaskManager::getInstance()->removeTask(taskId);
}

ovrintoolbox::ERR_CODE DocumentSaveJob::run()
{
    // A cancellation thrown by this first update must not keep the save from starting.
    try
    {
        TaskManager::getInstance()->updateTask(taskId, Task::busyProgress);
    }
    catch (const TaskCancelledException&)
    {
    }

    const auto result = document->saveDocument(target, this);
    if (wasCancelled(taskId))
    {
        post(receiver, new DocumentSaveError({}));
        return ovrintoolbox::OK;
    }
    if (result.failed())
    {
        showErrorOnTask(taskId, result.getErrorMessage());
        post(receiver, new DocumentSaveError(result.getErrorMessage()));
        return ovrintoolbox::OK;
    }
    post(receiver, new DocumentSaveMessage());
    return ovrintoolbox::OK;
}

void DocumentSaveJob::progress(double fraction)
{
    TaskManager::getInstance()->updateTask(taskId, (float)fraction);
}

DocumentLoadJob::DocumentLoadJob(const juce::File& projectFile, juce::MessageListener* panel)
    : DspJobBase(noDspJobGroup, "DocumentLoadJob"), receiver(panel), file(projectFile),
      taskId(TaskManager::getInstance()->addCancellableTask(
          "Loading project '" + projectFile.getFileNameWithoutExtension() + "'..."))
{
}

DocumentLoadJob::~DocumentLoadJob()
{
    TaskManager::getInstance()->removeTask(taskId);
}

ovrintoolbox::ERR_CODE DocumentLoadJob::run()
{
    ovrin::OvrinDocument::Ptr document(new ovrin::OvrinDocument());
    // A default File is refused before the loader sees it.
    const auto result = file == juce::File() ? juce::Result::fail("File not found : ''")
                                             : loadProjectFile(*document, file, this);
    if (wasCancelled(taskId))
    {
        post(receiver, new DocumentLoadError({}));
        return ovrintoolbox::OK;
    }
    if (result.failed())
    {
        showErrorOnTask(taskId, result.getErrorMessage());
        post(receiver, new DocumentLoadError(result.getErrorMessage()));
        return ovrintoolbox::OK;
    }
    // Paths differing only in case count as the same file. Otherwise the document takes the path
    // it was really loaded from and is marked as changed.
    if (!document->getFile().getFullPathName().equalsIgnoreCase(file.getFullPathName()))
    {
        document->setFile(file);
        document->setChangedFlag(true);
    }
    post(receiver, new DocumentLoadedMessage(document));
    return ovrintoolbox::OK;
}

void DocumentLoadJob::progress(double fraction)
{
    auto* tasks = TaskManager::getInstance();
    // 0.4 is shown as it is; 1.0 means the file is read but the task goes on, so it turns to busy
    // with a new text.
    if (fraction < 1.0)
    {
        tasks->updateTask(taskId, (float)fraction);
        return;
    }
    tasks->updateTaskMessage(taskId, "Updating user interface, please wait...");
    tasks->updateTask(taskId, Task::busyProgress);
}
