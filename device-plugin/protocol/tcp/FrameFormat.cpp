/*
 * Builds and checks device frames and keeps the preamble that receivers look for. A sender puts
 * the payload in place, then writeHeader fills in the words before it; checkFrame verifies the
 * same layout on arrival, from the type id onward. Only the preamble is shared state, so it sits
 * behind a mutex.
 */
#include "FrameFormat.h"

#include <mutex>

namespace ovrinio::frame
{
namespace
{
struct PreambleStore
{
    std::mutex lock;
    std::vector<std::uint8_t> bytes;
};

PreambleStore& sPreamble()
{
    static PreambleStore store;
    return store;
}
} // namespace

std::uint32_t hash31(const std::uint8_t* data, std::size_t size) noexcept
{
    std::uint32_t h = 0;
    // Unsigned arithmetic wraps without error. The bytes of "ab" give 97, then 97 * 31 + 98 =
    // 3105.
    for (std::size_t i = 0; i < size; ++i)
        h = h * 31u + data[i];
    return h;
}

std::int32_t typeIdForName(std::string_view fullName) noexcept
{
    return static_cast<std::int32_t>(
        hash31(reinterpret_cast<const std::uint8_t*>(fullName.data()), fullName.size()));
}

std::uint32_t readBE32(const std::uint8_t* p) noexcept
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

void writeBE32(std::uint8_t* p, std::uint32_t value) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(value >> (24 - 8 * i));
}

void writeHeader(std::uint8_t* frame, std::span<const std::uint8_t> prefix, std::int32_t typeId,
                 std::uint32_t payloadSize) noexcept
{
    std::copy(prefix.begin(), prefix.end(), frame);
    auto* header = frame + prefix.size();
    writeBE32(header, payloadSize);
    writeBE32(header + 4, std::uint32_t(typeId));
    // With a 3-byte prefix the length is at bytes 3-6, the type id at 7-10, the checksum at 11-14,
    // and hashing starts at 15.
    writeBE32(header + 8, hash31(header + headerWords, payloadSize));
}

std::optional<CheckedFrame> checkFrame(std::span<const std::uint8_t> afterLength) noexcept
{
    // Exactly 8 bytes is a valid empty payload, whose checksum must be 0.
    if (afterLength.size() < 8)
        return std::nullopt;
    const auto payload = afterLength.subspan(8);
    if (hash31(payload.data(), payload.size()) != readBE32(afterLength.data() + 4))
        return std::nullopt;
    // The payload is a view into the caller's bytes and lives no longer than they do.
    return CheckedFrame{static_cast<std::int32_t>(readBE32(afterLength.data())), payload};
}

std::vector<std::uint8_t> receivePreamble()
{
    auto& store = sPreamble();
    const std::lock_guard guard(store.lock);
    return store.bytes;
}

void setReceivePreamble(std::vector<std::uint8_t> preamble)
{
    auto& store = sPreamble();
    const std::lock_guard guard(store.lock);
    store.bytes = std::move(preamble);
}

} // namespace ovrinio::frame
