/*
 * Forwards stimulus events to the measurement listener on the thread that drains them: a start
 * carries its channel, a finish becomes a plain stop, a completion is dropped.
 */
#include "dsp/measurement/CMessageManagerRTEventHandler.h"

#include "dsp/measurement/MeasurementsListener.h"

CMessageManagerRTEventHandler::CMessageManagerRTEventHandler(MeasurementsListenerAsync* listener)
    : manager(listener)
{
}

void CMessageManagerRTEventHandler::handle(const CStimulusStartedEvent& event)
{
    manager->stimulusStarted(event.channel);
}

void CMessageManagerRTEventHandler::handle(const CStimulusFinishedEvent&)
{
    manager->stimulusStopped();
}

void CMessageManagerRTEventHandler::handle(const CStimulusCompletedEvent&) {}
