/*
 * Builds and takes apart the messages the simulated processor exchanges with the host. A sender
 * fills a BodyWriter, whose constructor lays down the event id, then wraps the finished bytes with
 * udpFrame or tcpFrame. For a received datagram, bodyOfDatagram checks the prefix and returns the
 * body, whose fields a BodyReader takes in the order they were written. Byte order is settled in
 * putLE and getLE, which work by shifts and so do not depend on the machine's own order.
 */
#include "NetprocWire.h"

#include <array>
#include <cstring>

namespace velumo::netprocsim
{
namespace
{
std::array<std::uint32_t, 256> makeTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i)
    {
        std::uint32_t c = i;
        // The usual right-shifting CRC-32 step. The swap below turns the entry round for
        // frameChecksum, which shifts left: entry 1 is 0x77073096 here and is stored as
        // 0x96300777.
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = __builtin_bswap32(c);
    }
    return table;
}

const std::array<std::uint32_t, 256>& table()
{
    // Built on the first call; C++ makes the initialisation of a local static safe between
    // threads.
    static const auto t = makeTable();
    return t;
}

void putLE(Bytes& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

std::uint32_t getLE(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
} // namespace

std::int32_t eventIdOf(std::string_view typeName)
{
    // Unsigned, so that overflow wraps instead of being undefined. "ab" gives 31 * 97 + 98 = 3105.
    std::uint32_t h = 0;
    for (const unsigned char c : typeName)
        h = 31u * h + c;
    return std::int32_t(h);
}

std::uint32_t frameChecksum(const std::uint8_t* data, std::size_t size)
{
    const auto& t = table();
    std::uint32_t h = 0x04C11DB7u;
    std::size_t i = 0;
    // A whole word is mixed in first and then shifted out from the top, so its last byte is used
    // up first. The tail loop below takes its bytes in order, so the two loops cannot be merged
    // into one that goes byte by byte.
    for (; i + 4 <= size; i += 4)
    {
        h ^= getLE(data + i);
        for (int k = 0; k < 4; ++k)
            h = (h << 8) ^ t[h >> 24];
    }
    for (; i < size; ++i)
        h = (h << 8) ^ t[(h >> 24) ^ data[i]];
    return h;
}

BodyWriter::BodyWriter(std::string_view typeName)
{
    i32(eventIdOf(typeName));
    i32(0);
}

BodyWriter& BodyWriter::i32(std::int32_t value)
{
    putLE(body, std::uint32_t(value));
    return *this;
}

BodyWriter& BodyWriter::f32(float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    putLE(body, bits);
    return *this;
}

BodyWriter& BodyWriter::boolean(bool value)
{
    body.push_back(value ? 1 : 0);
    return *this;
}

BodyWriter& BodyWriter::text(std::string_view value)
{
    body.insert(body.end(), value.begin(), value.end());
    body.push_back(0);
    return *this;
}

std::optional<std::int32_t> BodyReader::i32()
{
    if (left < 4)
    {
        // Dropping the rest keeps the reader failed: with 3 bytes left, a boolean asked for after
        // this i32 fails too.
        left = 0;
        return std::nullopt;
    }
    const auto v = std::int32_t(getLE(p));
    p += 4;
    left -= 4;
    return v;
}

std::optional<float> BodyReader::f32()
{
    const auto bits = i32();
    if (!bits)
        return std::nullopt;
    float value = 0;
    std::memcpy(&value, &*bits, 4);
    return value;
}

std::optional<bool> BodyReader::boolean()
{
    if (left < 1)
        return std::nullopt;
    const bool v = *p != 0;
    ++p;
    --left;
    return v;
}

std::optional<std::string> BodyReader::text()
{
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(p, 0, left));
    if (end == nullptr)
    {
        left = 0;
        return std::nullopt;
    }
    std::string value(reinterpret_cast<const char*>(p), std::size_t(end - p));
    // The extra 1 is the zero byte, which is consumed but not returned.
    left -= value.size() + 1;
    p = end + 1;
    return value;
}

Bytes udpFrame(const Bytes& body, std::uint32_t randomWord)
{
    Bytes frame;
    frame.reserve(16 + body.size());
    putLE(frame, randomWord);
    putLE(frame, randomWord ^ 0x8FB67C4Au);
    putLE(frame, std::uint32_t(body.size()));
    putLE(frame, frameChecksum(body.data(), body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

Bytes tcpFrame(const Bytes& body)
{
    Bytes frame;
    frame.reserve(8 + body.size());
    putLE(frame, tcpMagic);
    putLE(frame, std::uint32_t(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

std::optional<Bytes> bodyOfDatagram(const std::uint8_t* data, std::size_t size)
{
    // The size test comes first because getLE reads the prefix without a bounds check of its own.
    if (size < 16 || getLE(data) != (getLE(data + 4) ^ 0x8FB67C4Au))
        return std::nullopt;
    const auto length = getLE(data + 8);
    // The length must match exactly, so a cut-off datagram and one with trailing bytes are both
    // refused.
    if (length != size - 16)
        return std::nullopt;
    // The checksum runs over an aligned copy, as the senders compute it.
    Bytes body(data + 16, data + size);
    if (frameChecksum(body.data(), body.size()) != getLE(data + 12))
        return std::nullopt;
    return body;
}

} // namespace velumo::netprocsim
