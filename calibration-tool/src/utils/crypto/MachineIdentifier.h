#pragma once

#include <juce_core/juce_core.h>

/** The identifier of this machine: the systemd machine id from /etc/machine-id (or the D-Bus copy
    in /var/lib/dbus/machine-id), trimmed; the empty text when neither can be read. Any thread. */
juce::String getMachineIdentifier();

/** The same, read from the given candidate files in order (for tests). */
juce::String readMachineIdentifier(const juce::Array<juce::File>& candidates);
