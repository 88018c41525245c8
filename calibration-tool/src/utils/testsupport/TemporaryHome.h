#pragma once

#include <juce_core/juce_core.h>

namespace testsupport
{
/**
    Points HOME at a new empty folder for its lifetime, so that settings and application folders of a
    test land there, and starts the settings store afresh on entry and exit. Not for parallel use
    within one process.
*/
class TemporaryHome
{
public:
    TemporaryHome();
    ~TemporaryHome();

    juce::File getFolder() const { return folder; }

private:
    juce::File folder;
    juce::String previousHome;
    bool hadHome;

    JUCE_DECLARE_NON_COPYABLE(TemporaryHome)
};
} // namespace testsupport
