#pragma once

#include "dsp/jobs/DspJob.h"
#include "model/OvrinDocument.h"

#include <streams/IProgressCallback.h>

/**
    Saves a project document into a project file on the DSP pool and reports the result to the step
    panel (DocumentSaveMessage or DocumentSaveError). Its task shows as running work and cannot be
    cancelled. Construct on the message thread, then queue on DspJobManager's pool, which deletes it.
*/
class DocumentSaveJob : public DspJobBase, public ovrin::IProgressCallback
{
public:
    DocumentSaveJob(ovrin::OvrinDocument::Ptr document, const juce::File& target,
                    juce::MessageListener* receiver);
    ~DocumentSaveJob() override;

    ovrintoolbox::ERR_CODE run() override;
    void progress(double fraction) override;

    std::uint32_t getTaskId() const { return taskId; }

private:
    juce::WeakReference<juce::MessageListener> receiver;
    ovrin::OvrinDocument::Ptr document;
    const juce::File target;
    const std::uint32_t taskId;
};

/**
    Loads a project file into a new document on the DSP pool and posts it to the step panel
    (DocumentLoadedMessage), or the error (DocumentLoadError; empty text when the user cancelled the
    task). Construct on the message thread, then queue on DspJobManager's pool, which deletes it.
*/
class DocumentLoadJob : public DspJobBase, public ovrin::IProgressCallback
{
public:
    DocumentLoadJob(const juce::File& file, juce::MessageListener* receiver);
    ~DocumentLoadJob() override;

    ovrintoolbox::ERR_CODE run() override;
    void progress(double fraction) override;

    std::uint32_t getTaskId() const { return taskId; }

private:
    juce::WeakReference<juce::MessageListener> receiver;
    const juce::File file;
    const std::uint32_t taskId;
};
