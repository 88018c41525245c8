#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace ovrin::ipc
{

/** Byte layout of the message library's frames. The message body (eventId, subId, fields) is the
    same for both transports; UDP frames add a 16-byte prefix with a checksum, TCP frames an
    8-byte prefix with a magic word. All prefix words are little-endian. */
namespace frame
{
constexpr std::size_t udpPrefixSize = 16;
constexpr std::size_t tcpPrefixSize = 8;
constexpr std::uint32_t udpPrefixKey = 0x8FB67C4Au;
constexpr std::uint32_t tcpMagic = 0xF2B49E2Cu;
/** Largest datagram read. */
constexpr std::size_t maxDatagramSize = 65536;
/** Largest piece sent: the IPv4 limit for one UDP datagram (a 65536-byte datagram cannot be sent). */
constexpr std::size_t maxDatagramPayload = 65507;
/** eventId and subId: a body shorter than this carries no event. */
constexpr std::size_t minBodySize = 8;
/** Default bound on a body announced by a prefix; nothing larger is ever allocated. */
constexpr std::uint32_t defaultMaxBodySize = 16u * 1024u * 1024u;

std::uint32_t readLE32(const std::uint8_t* p) noexcept;
void writeLE32(std::uint8_t* p, std::uint32_t value) noexcept;

/** Fills the 16-byte UDP prefix in front of a body of bodySize bytes. */
void writeUdpPrefix(std::uint8_t* prefix, std::uint32_t randomWord, const std::uint8_t* body,
                    std::uint32_t bodySize) noexcept;
/** Fills the 8-byte TCP prefix in front of a body of bodySize bytes. */
void writeTcpPrefix(std::uint8_t* prefix, std::uint32_t bodySize) noexcept;
} // namespace frame

/** Reassembles UDP frames from datagrams: the first datagram of a frame carries the prefix, the
    following ones only continuation bytes. A frame is delivered only when its bytes add up exactly
    to the announced length and its checksum matches; anything else is dropped. Not thread-safe:
    one receiving thread feeds it. */
class UdpFrameAssembler
{
public:
    explicit UdpFrameAssembler(std::uint32_t maxBodySize = frame::defaultMaxBodySize);

    /** Feeds one datagram; true when it completed a good frame, whose body body() then returns. */
    bool processDatagram(const std::uint8_t* data, std::size_t size);

    /** The body of the frame that the last successful processDatagram completed. */
    std::span<const std::uint8_t> body() const noexcept { return {buffer.data(), buffer.size()}; }

    /** Forgets a partly received frame. */
    void reset() noexcept;

private:
    std::uint32_t maxBodySize;
    std::vector<std::uint8_t> buffer;
    std::size_t expected = 0;
    std::uint32_t expectedChecksum = 0;
    bool inFrame = false;
};

/** Cuts message-library TCP frames out of a byte stream. It hunts for the magic word, so bytes
    outside frames are skipped and a prefix with a negative or oversized length is passed over
    without swallowing the frames behind it; bodies too short to hold an event are skipped.
    Not thread-safe: one reader thread feeds it. */
class TcpFrameReader
{
public:
    using FrameCallback = std::function<void(std::span<const std::uint8_t> body)>;

    explicit TcpFrameReader(std::uint32_t maxBodySize = frame::defaultMaxBodySize);

    /** Feeds received bytes; calls onFrame for every complete body, in order. */
    void feed(const std::uint8_t* data, std::size_t size, const FrameCallback& onFrame);

    /** Bytes skipped so far because they were not part of a valid frame. */
    std::uint64_t skippedBytes() const noexcept { return skipped; }

private:
    void examinePrefix();

    std::uint32_t maxBodySize;
    std::uint8_t prefix[frame::tcpPrefixSize]{};
    std::size_t prefixCount = 0;
    std::vector<std::uint8_t> body;
    std::size_t bodyExpected = 0;
    std::size_t bytesToSkip = 0;
    bool inBody = false;
    std::uint64_t skipped = 0;
};

} // namespace ovrin::ipc
