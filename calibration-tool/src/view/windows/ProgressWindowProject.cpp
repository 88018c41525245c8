// The project save and load actions of the step panel and their result messages.

#include "dsp/jobs/DspJobManager.h"
#include "model/OvrinFileManager.h"
#include "utils/alerts/DialogService.h"
#include "utils/folders/AppFolders.h"
#include "view/windows/DesktopServices.h"
#include "view/windows/DocumentJobs.h"
#include "view/windows/ProgressWindow.h"

namespace
{
const juce::String saveTitle("Save project");
const juce::String loadTitle("Load project");

// Creates the folder on first use. An empty path is returned as it is, without trying to create
// anything.
juce::File projectsFolder()
{
    auto folder = getAppFolder(AppFolder::projects);
    if (folder.getFullPathName().isNotEmpty() && !folder.exists())
        folder.createDirectory();
    return folder;
}

/** The project title of a file name: "<", ">" and "&" become "_". */
juce::String titleOf(const juce::File& file)
{
    // The two strings pair up by position and must stay equally long. "Room<1>&2.oprj" gives
    // "Room_1__2".
    return file.getFileNameWithoutExtension().replaceCharacters("<>&", "___");
}
} // namespace

// Leaves the document untouched until startSave(), so every early return keeps title and modified
// state as they were.
void ProgressWindow::saveProject()
{
    auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
    auto& dialogs = utility::dialogService();
    if (document->record.get().isEmpty() || document->playback.get().isEmpty())
    {
        dialogs.showMessageBox(juce::MessageBoxIconType::WarningIcon, saveTitle,
                               "No playback or record device has been chosen!");
        return;
    }

    const auto folder = projectsFolder();
    const auto initial = folder.getChildFile(document->title.get()).withFileExtension("oprj");
    const auto chosen = desktopServices().chooseFile("Save project...", initial, "*.oprj", true);
    // An empty file means the choice was cancelled. A bare ".oprj" has no name in front of the
    // extension and is dropped the same way.
    if (chosen == juce::File() || chosen.getFileNameWithoutExtension().isEmpty())
        return;

    // The file really written is the chosen name with the project extension: the overwrite
    // question is about that file.
    const auto target = chosen.withFileExtension("oprj");
    // Needs its own check: existsAsFile() is false for a folder, so the overwrite question below
    // would not catch it.
    if (target.isDirectory())
    {
        dialogs.showMessageBox(juce::MessageBoxIconType::WarningIcon, saveTitle,
                               "'" + target.getFullPathName() + "' is a folder.");
        return;
    }
    if (target.existsAsFile() && !dialogs.showOkCancelBox(juce::MessageBoxIconType::WarningIcon, saveTitle,
                                                          "The file '" + target.getFileName() +
                                                              "' already exists. Do you want to replace it?"))
        return;

    startSave(target);
}

// Renames the document first and saves afterwards, keeping what the DocumentSaveError handler
// needs to undo the rename. There is one set of these fields, so a second save must not start
// before the first has reported; disabling the buttons prevents that from the panel.
void ProgressWindow::startSave(const juce::File& target)
{
    auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
    titleBeforeSave = document->title.get();
    modifiedBeforeSave = document->isModified();
    document->title = titleOf(target);
    document->markModified();
    // Read after the rename and markModified(), so that these don't count as edits. If it is 12
    // here and 14 when the save fails, the user has edited in between.
    changesAtSave = document->getChangeCount();

    auto* job = new DocumentSaveJob(document, target, this);
    DspJobManager::getInstance()->addJob(job, true);
    setProjectButtonsEnabled(false);
}

void ProgressWindow::loadProject()
{
    auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
    // The question comes up only for a modified project; startLoad() itself never asks, so other
    // callers must do so if needed.
    if (document->isModified() &&
        !utility::dialogService().showOkCancelBox(juce::MessageBoxIconType::WarningIcon, loadTitle,
                                                  "If you load a new project, all unsaved changes of your "
                                                  "current project will be lost, continue ?"))
        return;

    const auto chosen = desktopServices().chooseFile("Load project...", projectsFolder(), "*.oprj", false);
    if (chosen == juce::File())
        return;
    startLoad(chosen);
}

void ProgressWindow::startLoad(const juce::File& file)
{
    auto* job = new DocumentLoadJob(file, this);
    DspJobManager::getInstance()->addJob(job, true);
    setProjectButtonsEnabled(false);
}

void ProgressWindow::handleMessage(const DocumentLoadError& message)
{
    // An error without text shows no dialog but still gives the buttons back.
    if (message.text.isNotEmpty())
        utility::dialogService().showMessageBox(juce::MessageBoxIconType::WarningIcon, loadTitle,
                                                message.text);
    setProjectButtonsEnabled(true);
}

void ProgressWindow::handleMessage(const DocumentSaveError& message)
{
    // The project keeps the title it had: the file under the new name was not written.
    // Edits made while the save ran (the pages stay usable) keep the project modified.
    auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
    // Compared before the title is put back, so that restoring it cannot pass for an edit.
    const bool changedSince = document->getChangeCount() != changesAtSave;
    document->title = titleBeforeSave;
    // Follows the title assignment so that this sets the final state: unmodified only if the
    // project was so before the save and nothing changed during it.
    document->setModified(modifiedBeforeSave || changedSince);
    if (message.text.isNotEmpty())
        utility::dialogService().showMessageBox(juce::MessageBoxIconType::WarningIcon, saveTitle,
                                                message.text);
    setProjectButtonsEnabled(true);
}

void ProgressWindow::handleMessage(const DocumentSaveMessage&)
{
    auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
    // The window gets the new title only now, after success. That is why the error handler has no
    // window title to restore.
    setOwnerTitle(document->title.get());
    setProjectButtonsEnabled(true);
}

void ProgressWindow::handleMessage(const DocumentLoadedMessage& message)
{
    // Unlike the other result handlers, this one leaves the buttons alone and passes everything
    // on.
    onDocumentLoaded(message);
}
