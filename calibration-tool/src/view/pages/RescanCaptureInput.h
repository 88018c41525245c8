#pragma once

#include "controller/devices/RescanAudioDevicesJob.h"

/**
    Makes the recording input that was current before a rescan current again, found by its name in the
    new input list (an interface plugged in or out reorders or shrinks the list, so its old position may
    now be another microphone). When it is gone, no input is chosen and its name is returned, for
    tellCaptureInputGone; otherwise the result is empty.
    Nothing happens when capture was closed before the scan. A message without the input's name keeps
    the old position when that is still an input of the list. Message thread.
*/
juce::String restoreCaptureInputAfterRescan(const DevicesRescannedMessage& message);

/** Tells the user that the recording input of this name is no longer available: a modal box, which
    runs the message loop until it is closed. Message thread. */
void tellCaptureInputGone(const juce::String& name);
