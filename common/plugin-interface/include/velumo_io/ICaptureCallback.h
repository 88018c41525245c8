#pragma once

namespace velumo_io
{

/** Receives the audio that a capturing device (Capability_kCapture) records. Implemented by the host
    and passed to `Device::start`. The order of the virtual operations is part of the interface. */
class ICaptureCallback
{
public:
    /** Never called by a device. */
    virtual ~ICaptureCallback() = default;

    /** The 0-based input channel the host wants captured; negative: none. */
    virtual int captureChannel() = 0;

    /** Called at most once per stream, before the first captureData. */
    virtual void captureStarted(unsigned int samplesPerBlock) = 0;

    /** One block of `count` mono samples of the captured channel. Runs on the device's audio or
        network thread and must not block. Returning true asks the device to stop handing over data
        for the rest of the stream. */
    virtual bool captureData(const float* samples, unsigned int count) = 0;
};

} // namespace velumo_io
