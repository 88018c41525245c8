#pragma once

#include "audio/AudioManager.h"
#include "dsp/jobs/DspJob.h"

#include <velumo_io/IProgressCallback.h>

#include <juce_events/juce_events.h>

#include <cstdint>

namespace ovrin
{
class OvrinDocument;
}

/** The outcome of a filter export, posted to the job's receiver: a velumo_io::EResult (Result_kOk on
    success), the device's error text (empty on success or when the device gives none) and the slot. */
class FilterExportMessage : public juce::Message
{
public:
    FilterExportMessage(int exportResult, juce::String errorText, int exportSlot)
        : result(exportResult), text(std::move(errorText)), slot(exportSlot)
    {
    }

    const int result;
    const juce::String text;
    const int slot;
};

/**
    Shows a filter download's progress in its task: texts starting with "#" replace the task text
    (without the "#"s), other texts follow the task's own text after ": ". Both operations answer
    false once the user has cancelled the task, which stops the download. Called by the device on the
    job's worker thread, inside the device call; never throws.
*/
class ProgressCallbackHandler : public velumo_io::IProgressCallback
{
public:
    ProgressCallbackHandler(std::uint32_t taskId, juce::String taskText);

    bool message(const char* text, int length) override;
    bool progress(float fraction) override;

    /** False once the task was found cancelled. */
    bool shouldGoOn() const noexcept { return goOn; }

private:
    const std::uint32_t id;
    const juce::String baseText;
    bool goOn = true;
};

/**
    Downloads the current project's filter set into one filter slot of a device: builds the
    filter-set XML document, hands it to the device with progress in a task of the task bar and posts
    the outcome to the receiver as a FilterExportMessage. On a slot conflict with overwrite set, the
    slot is emptied and the set loaded once more.

    The project is the one current when the job is constructed: a project loaded before the job
    runs, or while it downloads, is another document and never reaches the device. When the job
    starts it reads that project once (a snapshot and its filter sample rates); the check of the
    channel count, the document sent and the export dump all come from that reading. A project
    with a channel whose filters are out of date sends nothing: the message names those channels.

    Construct it on the message thread and add it to the DspJobManager's pool, which deletes it when
    it has run. It belongs to no job group and counts as busy work until it ends. The receiver must
    outlive the job's message (messages to a deleted listener are dropped).
*/
class FilterExportJob : public DspJobBase
{
public:
    FilterExportJob(juce::MessageListener* receiver, const juce::String& filterSetName, int slot,
                    int firstChannelNumber, const AudioManager::SDeviceEntry& device, bool overwrite);
    ~FilterExportJob() override;

    /** Worker thread. The outcome travels only in the posted message: every failure, a throwing
        device included, becomes a FilterExportMessage. Returns OK. */
    ovrintoolbox::ERR_CODE run() override;

    /** Writes the document into folder as "export_" + title + ".xml", or with " (k + 1)" before the
        extension when k dumps of the title are there already. The title is reduced to a plain file
        name first (no folder separators, no ".."). Returns the file written, or a null File. */
    static juce::File writeExportDump(const juce::XmlElement& document, const juce::String& title,
                                      const juce::File& folder);

    /** The hidden role whose deciphered text is the settings key of the export-dump switch. */
    static constexpr const char* exportDumpRole = "filterExportDumpSetting";

private:
    void exportFilterSet();
    velumo_io::EResult load(velumo_io::Device& target, const std::string& xml,
                            ProgressCallbackHandler& progress);
    void emptySlot(velumo_io::Device& target);
    juce::String lastErrorText(const velumo_io::Device& target) const;
    void post(int result, const juce::String& text) const;
    void dumpIfEnabled(const juce::XmlElement& document, const juce::String& title) const;

    juce::MessageListener* const receiver;
    const juce::String filterSetName;
    const int slot;
    const int firstChannelNumber;
    const AudioManager::SDeviceEntry device;
    const bool overwrite;
    /** The project to export, taken at construction. */
    const juce::ReferenceCountedObjectPtr<ovrin::OvrinDocument> project;
};
