#pragma once

#include "model/OvrinDocument.h"

#include <juce_events/juce_events.h>

/** A project file was loaded into doc; the step panel checks it before it becomes current. */
class DocumentLoadedMessage : public juce::Message
{
public:
    explicit DocumentLoadedMessage(ovrin::OvrinDocument::Ptr loaded) : document(std::move(loaded)) {}
    const ovrin::OvrinDocument::Ptr document;
};

/** Loading failed (text: the reason) or was cancelled (empty text). */
class DocumentLoadError : public juce::Message
{
public:
    explicit DocumentLoadError(const juce::String& errorText) : text(errorText) {}
    const juce::String text;
};

/** Saving failed (text: the reason) or was cancelled (empty text). */
class DocumentSaveError : public juce::Message
{
public:
    explicit DocumentSaveError(const juce::String& errorText) : text(errorText) {}
    const juce::String text;
};

/** Saving succeeded. */
class DocumentSaveMessage : public juce::Message
{
public:
    DocumentSaveMessage() = default;
    const juce::String text;
    const juce::String projectName;
};
