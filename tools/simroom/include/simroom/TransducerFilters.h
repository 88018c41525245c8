#pragma once

#include "simroom/Biquad.h"
#include "simroom/RoomModel.h"

namespace simroom
{

/** The loudspeaker driver as a filter at a sample rate: high-pass, treble limit and roll-off,
    sensitivity and polarity. */
BiquadCascade makeDriverFilter(const DriverResponse& driver, double sampleRate);

/** The microphone capsule as a filter at a sample rate (a plain unit gain when it is flat). */
BiquadCascade makeMicrophoneFilter(const MicrophoneResponse& microphone, double sampleRate);

} // namespace simroom
