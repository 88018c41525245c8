#pragma once

#include "model/records/Measurement.h"

#include <juce_core/juce_core.h>

/**
    A receiver of measurement events: the measurement page and its room views. Every operation is
    called on the message thread, by the measurement manager's relay.
*/
class MeasurementsListener
{
public:
    virtual ~MeasurementsListener() = default;

    /** The stimulus starts playing on that channel. */
    virtual void stimulusStarted(int channel) = 0;
    /** The stimulus stopped. */
    virtual void stimulusStopped() = 0;
    /** A run for listening position index began: playback and capture have started. */
    virtual void measurementStarted(const ovrin::MultiChannelMeasurement::Ptr& measurement, int index) = 0;
    /** The run ended before a recording that can be used was made. */
    virtual void measurementStopped(const ovrin::MultiChannelMeasurement::Ptr& measurement, int index) = 0;
    /** All channels were recorded. */
    virtual void measurementFinished(const ovrin::MultiChannelMeasurement::Ptr& measurement, int index) = 0;
    /** The processing of position index ended, with failure or success. */
    virtual void processingCompleted(int index, bool failed) = 0;
    /** A line for the measurement log shown to the user. */
    virtual void logEntry(const juce::String& text) = 0;
};

/**
    The same seven events, callable from any thread: the measurement run and the job chain report
    through it. The receiver must not assume the message thread; the measurement manager posts one
    message per call and relays it on the message thread.
*/
class MeasurementsListenerAsync
{
public:
    virtual ~MeasurementsListenerAsync() = default;

    virtual void stimulusStarted(int channel) = 0;
    virtual void stimulusStopped() = 0;
    virtual void measurementStarted(const ovrin::MultiChannelMeasurement::Ptr& measurement, int index) = 0;
    virtual void measurementStopped(const ovrin::MultiChannelMeasurement::Ptr& measurement, int index) = 0;
    virtual void measurementFinished(const ovrin::MultiChannelMeasurement::Ptr& measurement, int index) = 0;
    virtual void processingCompleted(int index, bool failed) = 0;
    virtual void logEntry(const juce::String& text) = 0;
};

/** A MeasurementsListenerAsync that ignores every event: the listener of chains that no page
    follows. One instance lives for the whole process. */
class DummyAsyncListener final : public MeasurementsListenerAsync
{
public:
    /** The shared instance. Any thread. */
    static DummyAsyncListener& instance();

    void stimulusStarted(int) override {}
    void stimulusStopped() override {}
    void measurementStarted(const ovrin::MultiChannelMeasurement::Ptr&, int) override {}
    void measurementStopped(const ovrin::MultiChannelMeasurement::Ptr&, int) override {}
    void measurementFinished(const ovrin::MultiChannelMeasurement::Ptr&, int) override {}
    void processingCompleted(int, bool) override {}
    void logEntry(const juce::String&) override {}
};
