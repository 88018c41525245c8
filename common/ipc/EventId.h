#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovrin::ipc
{

/** The id of an event type: the 31-hash of its full type name ("velumo::QueryCaps") over the
    name's Unicode code points, wrapping in signed 32 bits. Every computed id is recorded with its
    name in a process-wide map (see eventNameForId). Id 0 is reserved for catch-all handlers.
    Any thread. */
std::int32_t eventIdForTypeName(std::string_view utf8TypeName);

/** The name recorded for an id by eventIdForTypeName, if any. Any thread. */
std::optional<std::string> eventNameForId(std::int32_t eventId);

/** Default id policy of an event type T: T names itself with a static `eventTypeName()`. The id is
    computed once, on first use. */
template <typename T> struct EventId
{
    static std::int32_t id()
    {
        static const std::int32_t value = eventIdForTypeName(T::eventTypeName());
        return value;
    }
};

} // namespace ovrin::ipc
