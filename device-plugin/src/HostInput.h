#pragma once

#include <cstring>
#include <string>

namespace ovrinio
{

/** A text the host hands over with a length: read up to that length or its terminator. */
inline std::string hostText(const char* text, unsigned int length)
{
    if (text == nullptr)
        return {};
    const auto* end = static_cast<const char*>(std::memchr(text, '\0', length));
    return std::string(text, end != nullptr ? std::size_t(end - text) : std::size_t(length));
}

/** The last-error text for a filter set aimed at a slot the device does not have. */
inline std::string missingSlotText(unsigned int slot, unsigned int slots)
{
    return "Filter slot " + std::to_string(slot) + " does not exist: the device has " +
           std::to_string(slots) + (slots == 1 ? " slot" : " slots");
}

} // namespace ovrinio
