#pragma once

#include "audio/AudioManager.h"
#include "dsp/jobs/DspJob.h"

#include <juce_events/juce_events.h>

namespace velumo_io
{
class FilterSet;
}

/** The outcome of a discard, posted by FilterDeleteJob: whether the device removed the set, the text
    of an exception from the device (empty unless one was thrown), the slot, and the device's own
    error text when it refused without an exception (read right after the refusal, on the worker). */
class FilterDeleteMessage : public juce::Message
{
public:
    FilterDeleteMessage(bool removed, juce::String exceptionText, int fromSlot,
                        juce::String deviceErrorText = {})
        : success(removed), text(std::move(exceptionText)), slot(fromSlot),
          deviceError(std::move(deviceErrorText))
    {
    }

    const bool success;
    const juce::String text;
    const int slot;
    const juce::String deviceError;
};

/**
    Removes one filter set from a slot of a device, with a task in the task bar while it runs, and
    posts the outcome to the receiver as a FilterDeleteMessage.

    The job holds a copy of the device's entry, which keeps the plug-in loaded while the job runs. The
    set is named by the pointer the slot listing gave; it is used only after the slot's listing on the
    worker still holds it, so a set that has gone meanwhile is never handed to the device.

    Construct on the message thread and add to the DspJobManager's pool to be deleted when finished.
    The receiver must stay alive until the message has been handled (ExportResultRelay does).
*/
class FilterDeleteJob : public DspJobBase
{
public:
    FilterDeleteJob(juce::MessageListener* receiver, velumo_io::FilterSet* filterSet, juce::String setName,
                    const AudioManager::SDeviceEntry& device, int slot);

    /** Worker thread. Every outcome, a throwing device included, becomes the one posted message.
        Returns OK. */
    ovrintoolbox::ERR_CODE run() override;

private:
    bool isStillListed(const velumo_io::Device& target) const;

    juce::MessageListener* const receiver;
    velumo_io::FilterSet* const filterSet; // owned by the device; compared before it is used
    const juce::String setName;
    const AudioManager::SDeviceEntry device;
    const int slot;
};
