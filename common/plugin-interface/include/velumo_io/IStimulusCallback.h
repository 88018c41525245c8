#pragma once

namespace velumo_io
{

/** Told by a device how a stimulus it plays progresses. Implemented by the host and passed to
    `Device::playStimulus`. The calls may come on a real-time audio thread: implementations only
    queue them. The order of the virtual operations is part of the interface. */
class IStimulusCallback
{
public:
    virtual ~IStimulusCallback() = default;

    /** The stimulus starts on that output channel. */
    virtual void stimulusStarted(unsigned int channel) = 0;

    /** The stimulus has ended on that output channel. */
    virtual void stimulusFinished(unsigned int channel) = 0;

    /** All listed channels are done. */
    virtual void stimulusCompleted() = 0;
};

} // namespace velumo_io
