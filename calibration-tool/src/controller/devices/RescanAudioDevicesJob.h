#pragma once

#include "audio/IRescanProgress.h"
#include "dsp/jobs/DspJob.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>

/** Posted to the page that asked for a device rescan when the rescan has ended, whatever happened
    on the way. */
class DevicesRescannedMessage : public juce::Message
{
public:
    DevicesRescannedMessage(juce::String previous, std::int32_t previousInput, bool wasFirstScan,
                            juce::String previousInputName = {})
        : previousDevice(std::move(previous)), previousCaptureInput(previousInput), firstScan(wasFirstScan),
          previousCaptureInputName(std::move(previousInputName))
    {
    }

    /** "type:name" of the playback device that was current when the rescan started; empty: none. */
    const juce::String previousDevice;
    /** The capture manager's input when the rescan started; -1: capture was closed. */
    const std::int32_t previousCaptureInput;
    /** The job's firstScan flag. */
    const bool firstScan;
    /** The qualified name of that input: the rescan may reorder or shrink the input list, so the
        input is found again by this name. Empty when unknown. */
    const juce::String previousCaptureInputName;
};

/**
    Rebuilds the whole device picture in the background: stops the playback device and the capture,
    reloads and rescans every device plug-in (AudioManager::rescanDevices), rebuilds the list of
    capture devices and posts a DevicesRescannedMessage to the listener. Its progress shows as one
    task of the task bar.

    Construct it on the message thread and add it to the DspJobManager's pool, which deletes it when
    it has run. It belongs to no job group. The listener must outlive the posted message (messages to
    a deleted listener are dropped).
*/
class RescanAudioDevicesJob : public DspJobBase, public IRescanProgress
{
public:
    RescanAudioDevicesJob(juce::MessageListener* listener, bool firstScan);

    /** The rescan. Every failure on the way is logged; the task is removed and the message posted on
        every path. Returns OK. Worker thread. */
    ovrintoolbox::ERR_CODE run() override;

    // IRescanProgress, called on the worker thread.
    void setProgress(float fraction) override;
    bool confirmPluginUpdate(bool alreadyConfirmed, const juce::StringArray& plugins) override;
    void finished() override;
    void waitingForDevicesInUse(int waitedMs) override;

    /** The job's task in the task bar; 0 while none. */
    std::uint32_t getTaskId() const { return taskId.load(); }

private:
    juce::MessageListener* const listener;
    const bool firstScan;
    std::atomic<std::uint32_t> taskId{0};
};
