#include "utils/crypto/MachineIdentifier.h"

juce::String readMachineIdentifier(const juce::Array<juce::File>& candidates)
{
    for (const auto& file : candidates)
    {
        // A machine id is 32 hexadecimal digits; never read more than a line's worth.
        if (!file.existsAsFile() || file.getSize() > 4096)
            continue;
        const auto id = file.loadFileAsString().trim();
        if (id.isNotEmpty() && id.containsOnly("0123456789abcdefABCDEF-"))
            return id;
    }
    return {};
}

juce::String getMachineIdentifier()
{
    return readMachineIdentifier({juce::File("/etc/machine-id"), juce::File("/var/lib/dbus/machine-id")});
}
