#pragma once

#include <juce_core/juce_core.h>

/** What the device rescan sequence reports to the job that runs it. Called on the rescan worker. */
class IRescanProgress
{
public:
    virtual ~IRescanProgress() = default;

    /** The scan's progress, 0 to 1 (values of 0 or less are ignored by the job). */
    virtual void setProgress(float fraction) = 0;
    /** Offers updated plug-ins to the user (true when already confirmed); true when they may be
        updated. */
    virtual bool confirmPluginUpdate(bool alreadyConfirmed, const juce::StringArray& plugins) = 0;
    /** The sequence has ended. */
    virtual void finished() = 0;
    /** The sequence waits for device calls of other jobs to end before it unloads the plug-ins;
        waitedMs so far. Called about every 100 ms while it waits. */
    virtual void waitingForDevicesInUse(int waitedMs) { juce::ignoreUnused(waitedMs); }
};
