#pragma once

#include <cstdint>

/** A device started the stimulus on a channel. 16 bytes in a ring. */
struct CStimulusStartedEvent
{
    /** The type id of this event class; computed at start-up. Any thread. */
    static std::uint32_t typeId();

    std::uint32_t id = typeId();
    std::int32_t channel = 0;
};

/** A device finished the stimulus on a channel. 16 bytes in a ring. */
struct CStimulusFinishedEvent
{
    static std::uint32_t typeId();

    std::uint32_t id = typeId();
    std::int32_t channel = 0;
};

/** A device played the stimulus on every listed channel. 16 bytes in a ring. */
struct CStimulusCompletedEvent
{
    static std::uint32_t typeId();

    std::uint32_t id = typeId();
};
