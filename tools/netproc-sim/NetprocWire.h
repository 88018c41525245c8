#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/** The simulated processor's own reading of the message library's wire format, written apart from
    the host's code so that each checks the other. Integers and floats little-endian, a bool one
    byte, a string UTF-8 with a zero byte. A UDP frame is a 16-byte prefix (r, r xor 0x8FB67C4A,
    length, checksum) and the body; a TCP frame an 8-byte prefix (magic 0xF2B49E2C, length). */
namespace velumo::netprocsim
{

using Bytes = std::vector<std::uint8_t>;

/** The event id of a type name: h = 31 h + character, wrapping in 32 bits. */
std::int32_t eventIdOf(std::string_view typeName);

/** The UDP frame checksum over an aligned buffer. */
std::uint32_t frameChecksum(const std::uint8_t* data, std::size_t size);

/** Appends fields to a message body. */
class BodyWriter
{
public:
    /** Starts a body with the event id of typeName and subId 0. */
    explicit BodyWriter(std::string_view typeName);
    BodyWriter& i32(std::int32_t value);
    BodyWriter& f32(float value);
    BodyWriter& boolean(bool value);
    BodyWriter& text(std::string_view value);
    const Bytes& bytes() const { return body; }

private:
    Bytes body;
};

/** Reads fields of a body, failing (and staying failed) at the first field that runs past its end. */
class BodyReader
{
public:
    BodyReader(const std::uint8_t* data, std::size_t size) : p(data), left(size) {}
    std::optional<std::int32_t> i32();
    std::optional<float> f32();
    std::optional<bool> boolean();
    std::optional<std::string> text();
    std::size_t remaining() const { return left; }

private:
    const std::uint8_t* p;
    std::size_t left;
};

Bytes udpFrame(const Bytes& body, std::uint32_t randomWord);
Bytes tcpFrame(const Bytes& body);

/** The body of a datagram holding one whole UDP frame with a good checksum. */
std::optional<Bytes> bodyOfDatagram(const std::uint8_t* data, std::size_t size);

constexpr std::uint32_t tcpMagic = 0xF2B49E2Cu;

} // namespace velumo::netprocsim
