/*
 * Carries the chosen recording input across a device rescan, where list positions can change. The
 * restoring function stores the new choice and returns a name only on loss, which the second
 * function turns into a message for the user.
 */
#include "view/pages/RescanCaptureInput.h"

#include "audio/capture/CaptureManager.h"
#include "utils/alerts/DialogService.h"
#include "utils/text/TextFormatter.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

juce::String restoreCaptureInputAfterRescan(const DevicesRescannedMessage& message)
{
    const auto previous = message.previousCaptureInput;
    if (previous == -1)
        return {};
    auto* capture = CaptureManager::getInstance();
    const auto inputs = capture->getCaptureDevices();
    const auto& name = message.previousCaptureInputName;
    if (name.isEmpty())
    {
        // Without a name only the range can be checked: with three inputs, 2 is kept and 3 becomes
        // -1, while -2 needs no list entry.
        const bool stillAnInput = previous == -2 || (previous >= 0 && (size_t)previous < inputs.size());
        capture->currentInput.store(stillAnInput ? previous : -1);
        return {};
    }
    const auto found = CaptureManager::findInput(inputs, name);
    // Stored even when the search gives -1, so no stale position remains once the name is
    // returned.
    capture->currentInput.store(found);
    if (found != -1)
        return {};
    LOG4CPLUS_WARN(log4cplus::Logger::getRoot(),
                   "Rescan: recording device '" << name
                                                << "' is no longer available; no recording device chosen");
    return name;
}

void tellCaptureInputGone(const juce::String& name)
{
    utility::dialogService().showMessageBox(
        juce::MessageBoxIconType::WarningIcon, juce::translate("Recording device"),
        TextFormatter(
            juce::translate("The recording device '{1}' is no longer available. No recording device "
                            "is chosen."))
            .arg(name)
            .text);
}
