#pragma once

#include "CaptureChain.h"
#include "simroom/SimulatedRoom.h"

#include <vector>

namespace simroom
{

/** What both renderers take from the room for one listening position and sample rate. */
struct RenderSetup
{
    std::vector<std::vector<float>> responses; // capsule output per output channel
    MicrophoneSettings microphone;
    RecordingChainSettings recording;
    std::uint64_t noiseSeed;

    /** Throws std::out_of_range for a bad position, std::invalid_argument for a bad rate. Only the
        channels in `channels` get a response (all when it is empty); the others stay silent. */
    RenderSetup(const SimulatedRoom& room, int position, double sampleRate,
                const std::vector<int>& channels = {});

    CaptureChain makeCaptureChain() const { return CaptureChain(microphone, recording, noiseSeed); }
};

} // namespace simroom
