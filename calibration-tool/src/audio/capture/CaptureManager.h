#pragma once

#include "utils/singleton/OvrinSingleton.h"

#include <cstdint>

/**
    Capture of the measurement microphone. So far it holds the chosen input; opening inputs and
    capturing come with the capture support.
*/
class CaptureManager : public Ovrin::Singleton<CaptureManager>
{
public:
    ~CaptureManager() override;

    /** Chooses the capture input (-1: none, -2: the playback device, 0 or more: a capture device) with
        its channel count and sample rate. Returns false when the input cannot be opened. */
    bool setParameters(std::int32_t input, std::int32_t numChannels, double sampleRate);

    /** Ends a running capture; does nothing when none runs. */
    void stopCapture();

    /** The current input: -1 none, -2 the playback device, 0 or more a capture device. */
    std::int32_t currentInput = -1;

    /** Rate of the last successful setParameters, in Hz; 0 until then. */
    std::int32_t sampleRate = 0;

private:
    friend class Ovrin::Singleton<CaptureManager>;
    CaptureManager();
};
