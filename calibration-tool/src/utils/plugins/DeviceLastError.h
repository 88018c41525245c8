#pragma once

#include <velumo_io/Device.h>

#include <juce_core/juce_core.h>

/** Bytes of the buffer a device's last-error text is read into first; a longer text is read again. */
inline constexpr unsigned int firstLastErrorBytes = 1024;

/**
    A device's last-error text, for a message or a log line: empty when the device has none
    (Result_kNoErrors, Result_kNotImplemented or a failed reading).

    A text the first buffer cannot hold (Result_kBufferTooSmall) is read again into a buffer that holds
    the longest text the plug-in library keeps, so that a device which hands its text over gives it
    whole and clears it; a longer text still arrives cut at a character boundary. From a device that
    gave its text up at the first reading, the cut text of that reading is the answer. Calls the
    device, which may throw: wrap the call where an exception must go no further. Any thread.
*/
juce::String readDeviceLastError(const velumo_io::Device& device);
