#pragma once

#include <juce_core/juce_core.h>

namespace testsupport
{
/**
    While it lives, no new file can be made in folder by this process, whose files in it stay writable
    for everyone: a save that writes a file in place would succeed, one that writes a new file and
    renames it fails. The folder is made r-x for everyone; a process of root's, which permissions do
    not bind (the test command runs as root in CI), acts as the user "nobody" meanwhile, with all its
    threads. The destructor makes the folder writable again and the process root's again.
*/
class UnwritableFolder
{
public:
    explicit UnwritableFolder(const juce::File& folder);
    ~UnwritableFolder();

    /** False when a process of root's could not act as another user (the folder then stays writable
        for it). */
    bool bindsThisProcess() const { return binds; }

private:
    const juce::File folder;
    bool actsAsNobody = false;
    bool binds = false;

    JUCE_DECLARE_NON_COPYABLE(UnwritableFolder)
};
} // namespace testsupport
