#pragma once

#include "audio/events/EventBus.h"
#include "audio/events/StimulusEvents.h"

class MeasurementsListenerAsync;

/**
    Turns the stimulus events of a measurement run into measurement messages: registered on the
    measurement transport for its lifetime, it is entered by the run's drain of its event ring, on
    the run's thread. Started and finished events go to the listener's stimulusStarted and
    stimulusStopped (which only post messages); the completed event is not passed on.

    Registration is process-wide: while one handler exists, every run's events reach it.
*/
class CMessageManagerRTEventHandler
    : public ovrin::CEventHandler<CStimulusStartedEvent, ovrin::transport::kMeasurementStimulus>,
      public ovrin::CEventHandler<CStimulusFinishedEvent, ovrin::transport::kMeasurementStimulus>,
      public ovrin::CEventHandler<CStimulusCompletedEvent, ovrin::transport::kMeasurementStimulus>
{
public:
    /** listener (normally the measurement manager) must outlive the handler. */
    explicit CMessageManagerRTEventHandler(MeasurementsListenerAsync* listener);
    ~CMessageManagerRTEventHandler() override = default;

    void handle(const CStimulusStartedEvent& event) override;
    void handle(const CStimulusFinishedEvent& event) override;
    void handle(const CStimulusCompletedEvent& event) override;

private:
    MeasurementsListenerAsync* const manager;
};
