#pragma once

#include "model/records/Measurement.h"

#include <juce_events/juce_events.h>

/** A measurement failure (severity 2) or notice (severity 3) shown to the user as a message box. */
class MeasurementErrorMessage : public juce::Message
{
public:
    static constexpr int error = 2;
    static constexpr int notice = 3;

    MeasurementErrorMessage(const juce::String& messageText, int messageSeverity)
        : text(messageText), severity(messageSeverity)
    {
    }
    const juce::String text;
    const int severity;
};

/** A line for the measurement log. */
class LogEntryMessage : public juce::Message
{
public:
    explicit LogEntryMessage(const juce::String& entry) : text(entry) {}
    const juce::String text;
};

/** The stimulus started on a channel. */
class StartedStimulusMessage : public juce::Message
{
public:
    explicit StartedStimulusMessage(int stimulusChannel) : channel(stimulusChannel) {}
    const int channel;
};

/** The stimulus stopped. */
class StoppedStimulusMessage : public juce::Message
{
};

/** The fields shared by the three messages about a run: the measurement (shared, not copied) and
    the listening position. */
class MeasurementRunMessage : public juce::Message
{
public:
    MeasurementRunMessage(const ovrin::MultiChannelMeasurement::Ptr& runMeasurement, int position)
        : measurement(runMeasurement), index(position)
    {
    }
    const ovrin::MultiChannelMeasurement::Ptr measurement;
    const int index;
};

class StartedMeasurementMessage : public MeasurementRunMessage
{
public:
    using MeasurementRunMessage::MeasurementRunMessage;
};

class StoppedMeasurementMessage : public MeasurementRunMessage
{
public:
    using MeasurementRunMessage::MeasurementRunMessage;
};

class FinishedMeasurementMessage : public MeasurementRunMessage
{
public:
    using MeasurementRunMessage::MeasurementRunMessage;
};

/** The processing of a position ended. */
class CompletedProcessingMessage : public juce::Message
{
public:
    CompletedProcessingMessage(int position, bool processingFailed)
        : index(position), failed(processingFailed)
    {
    }
    const int index;
    const bool failed;
};
