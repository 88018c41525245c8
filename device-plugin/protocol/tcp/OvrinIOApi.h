#pragma once

#include "FrameFormat.h"

#include "ovrinio.pb.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace ovrinio
{

/** Pseudo message of id 0: a handler of it is called for every frame that reaches typed handlers. */
struct AnyMessage
{
};

/** Type id policy of a framed message class: the 31-hash of its full protobuf name, computed once
    on first use from the descriptor (so a package or name change changes the id). */
template <typename T> struct IdType
{
    static std::int32_t id()
    {
        static const std::int32_t value = frame::typeIdForName(T::descriptor()->full_name());
        return value;
    }
};

template <> struct IdType<AnyMessage>
{
    static std::int32_t id() { return 0; }
};

/** Deserializer policy: parses the payload from the stream's position to its end. A payload that
    is not valid protobuf data is not a message; one that lacks required fields still is, and its
    missing fields read as their defaults. */
template <typename T> struct Deserializer
{
    static bool read(juce::MemoryInputStream& in, T& message)
    {
        const auto* data = static_cast<const char*>(in.getData()) + in.getPosition();
        const auto size = in.getNumBytesRemaining();
        return size <= std::numeric_limits<int>::max() && message.ParsePartialFromArray(data, int(size));
    }
};

template <> struct Deserializer<AnyMessage>
{
    static bool read(juce::MemoryInputStream&, AnyMessage&) { return true; }
};

} // namespace ovrinio
