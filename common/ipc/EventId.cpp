/*
 * Turns type names into event ids by hashing their code points, and records each id with its name
 * under a mutex for later lookup.
 */
#include "EventId.h"

#include <map>
#include <mutex>

namespace ovrin::ipc
{
namespace
{
struct IdRegistry
{
    std::mutex lock;
    std::map<std::int32_t, std::string> names;
};

IdRegistry& registry()
{
    static IdRegistry instance;
    return instance;
}

/** Decodes one UTF-8 sequence at text[pos]; malformed bytes count as their own value. */
std::uint32_t nextCodePoint(std::string_view text, std::size_t& pos)
{
    const auto lead = static_cast<unsigned char>(text[pos++]);
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (lead < 0x80 || pos + std::size_t(extra) > text.size())
        return lead;
    // The mask keeps the payload bits of the lead byte: for C3 A9, extra is 1, 0xC3 & 0x1F is 3,
    // and adding the low six bits of A9 gives 0xE9.
    std::uint32_t cp = lead & (0x3Fu >> extra);
    for (int i = 0; i < extra; ++i)
    {
        const auto next = static_cast<unsigned char>(text[pos]);
        if ((next & 0xC0) != 0x80)
            return lead;
        cp = (cp << 6) | (next & 0x3Fu);
        ++pos;
    }
    return cp;
}
} // namespace

std::int32_t eventIdForTypeName(std::string_view utf8TypeName)
{
    std::uint32_t h = 0;
    // Unsigned arithmetic makes the wrap well defined; "ab" gives 31 * 97 + 98 = 3105.
    for (std::size_t pos = 0; pos < utf8TypeName.size();)
        h = 31u * h + nextCodePoint(utf8TypeName, pos);
    const auto id = static_cast<std::int32_t>(h);

    auto& reg = registry();
    const std::lock_guard guard(reg.lock);
    // If two names share an id, the first one recorded stays.
    reg.names.try_emplace(id, utf8TypeName);
    return id;
}

std::optional<std::string> eventNameForId(std::int32_t eventId)
{
    auto& reg = registry();
    const std::lock_guard guard(reg.lock);
    if (const auto it = reg.names.find(eventId); it != reg.names.end())
        return it->second;
    return std::nullopt;
}

} // namespace ovrin::ipc
