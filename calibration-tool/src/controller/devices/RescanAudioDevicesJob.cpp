/*
 * Rebuilds the lists of playback and capture devices on a worker thread and tells a listener when
 * that is done. run notes what is in use, stops it, registers a task, scans, removes the task and
 * posts the message; the steps that call other managers go through guarded, so a failing one costs
 * only itself. The registry receives this object as its progress interface, and the callbacks find
 * the task through taskId, where 0 means none.
 */
#include "controller/devices/RescanAudioDevicesJob.h"

#include "audio/AudioManager.h"
#include "audio/capture/CaptureManager.h"
#include "utils/alerts/AlertFromAnyThread.h"
#include "utils/logging/PeerText.h"
#include "utils/tasks/TaskManager.h"
#include "utils/text/TextFormatter.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace
{
log4cplus::Logger logger()
{
    return log4cplus::Logger::getRoot();
}

/** Runs one step; an exception is logged and ends only that step. */
template <typename Step> void guarded(const char* what, Step&& step)
{
    try
    {
        step();
    }
    catch (const std::exception& e)
    {
        LOG4CPLUS_ERROR(logger(), "Rescan: " << what << " failed: " << quotePeerText(e.what()));
    }
    catch (...)
    {
        LOG4CPLUS_ERROR(logger(), "Rescan: " << what << " failed");
    }
}
} // namespace

RescanAudioDevicesJob::RescanAudioDevicesJob(juce::MessageListener* receiver, bool isFirstScan)
    : DspJobBase(noDspJobGroup, "Rescan"), listener(receiver), firstScan(isFirstScan)
{
}

ovrintoolbox::ERR_CODE RescanAudioDevicesJob::run()
{
    auto* registry = AudioManager::getInstance();
    auto* capture = CaptureManager::getInstance();

    // These defaults are what the message reports when the first step throws before it has set
    // them: no device, capture closed, name unknown.
    juce::String previousDevice;
    std::int32_t previousCaptureInput = -1;
    juce::String previousCaptureInputName;
    guarded("remembering the current devices",
            [&]
            {
                const auto current = registry->getCurrentDevice();
                if (current.device != nullptr)
                    previousDevice = registry->getDeviceName(current.device);
                previousCaptureInput = capture->currentInput.load();
                if (previousCaptureInput != -1)
                    previousCaptureInputName = capture->getCurrentInputName(true);
            });

    // Comes after the values are noted, because closing the capture sets its input to -1.
    guarded("stopping the devices",
            [&]
            {
                registry->stopCurrentDevice();
                if (previousCaptureInput != -1)
                    capture->setParameters(-1, 0, 0.0);
            });

    guarded("registering the task",
            [&]
            {
                auto* tasks = TaskManager::getInstance();
                taskId.store(tasks->addTask(
                    juce::translate(firstScan ? "SC_ScanDevicesFirst" : "SC_RescanDevices"), false));
                tasks->updateTask(taskId.load(), Task::busyProgress);
            });

    juce::Thread::sleep(100);

    // The capture scan is a separate step, so it still runs when the plug-in rescan throws.
    guarded("the device rescan", [&] { registry->rescanDevices(*this); });
    guarded("the capture device scan",
            [&] { capture->rebuildCaptureDevices(AudioManager::getSystemSamplerates()); });

    guarded("removing the task", [&] { finished(); });

    // The listener may be null. postMessage takes ownership of the message and delivers it later
    // on the message thread.
    if (listener != nullptr)
        listener->postMessage(new DevicesRescannedMessage(previousDevice, previousCaptureInput, firstScan,
                                                          previousCaptureInputName));
    return ovrintoolbox::OK;
}

// Zero and below are ignored, so the busy display set in run stays until there is a real fraction
// to show.
void RescanAudioDevicesJob::setProgress(float fraction)
{
    if (fraction > 0.0f)
        TaskManager::getInstance()->updateTask(taskId.load(), fraction);
}

bool RescanAudioDevicesJob::confirmPluginUpdate(bool alreadyConfirmed, const juce::StringArray& plugins)
{
    bool confirmed = alreadyConfirmed;
    if (!confirmed)
    {
        // Plug-ins A and B give the lines "- A" and "- B", which are then passed as the argument
        // of the translated text.
        juce::String list;
        for (const auto& plugin : plugins)
            list << "- " << plugin << "\n";
        const auto text = TextFormatter(juce::translate("SC_PluginsAvailableMessage")).arg(list).text;
        confirmed = showOkCancelBoxFromAnyThread(juce::MessageBoxIconType::InfoIcon,
                                                 juce::translate("SC_PluginsAvailableTitle"), text);
    }
    // Only the task is shown: nothing is downloaded or opened from here.
    if (confirmed)
        taskId.store(TaskManager::getInstance()->addTask(juce::translate("SC_UpdatingPlugins"), false));
    return confirmed;
}

void RescanAudioDevicesJob::finished()
{
    // The id is still 0 when registering the task failed; there is nothing to remove then.
    const auto id = taskId.load();
    if (id != 0)
        TaskManager::getInstance()->removeTask(id, 0);
}

void RescanAudioDevicesJob::waitingForDevicesInUse(int waitedMs)
{
    juce::ignoreUnused(waitedMs);
    const auto id = taskId.load();
    if (id != 0)
        TaskManager::getInstance()->updateTaskMessage(
            id, juce::translate(firstScan ? "SC_ScanDevicesFirst" : "SC_RescanDevices") + " " +
                    juce::translate("(waiting for devices in use)"));
}
