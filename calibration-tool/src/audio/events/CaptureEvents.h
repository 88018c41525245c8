#pragma once

#include <cstdint>

namespace juce
{
class AudioFormatWriter;
}

/** Starts a capture into writer (towards the audio thread), or hands a finished writer back (from
    the audio thread, with frames and preRollFrames 0). The writer's ownership travels with the
    event. 32 bytes in a ring. */
struct CStartCaptureEvent
{
    /** The type id of this event class; computed at start-up. Any thread. */
    static std::uint32_t typeId();

    std::uint32_t id = typeId();
    /** The take's first samples that the caller cuts off (not counted for clipping); in the room
        before the pointer, so the record stays 32 bytes. */
    std::int32_t headFrames = 0;
    juce::AudioFormatWriter* writer = nullptr;
    std::int32_t frames = 0;
    std::int32_t preRollFrames = 0;
};

/** Ends the running capture early. 16 bytes in a ring. */
struct CStopCaptureEvent
{
    static std::uint32_t typeId();

    std::uint32_t id = typeId();
};

/** New mix settings for the audio thread: the active input channels and the software gain, applied
    from the next block on. 32 bytes in a ring. */
struct CCaptureSettingsEvent
{
    static std::uint32_t typeId();

    std::uint32_t id = typeId();
    std::uint32_t channelMask = 0;
    float inputGain = 1.0f;
};
