#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

/** Frames of the first-generation device protocol, independent of sockets and JUCE:

        preamble (P bytes) | payload length L | type id | checksum | payload (L bytes)

    The three header words are big-endian; the checksum is the 31-hash of the payload and the
    type id the 31-hash of the message's full protobuf name. */
namespace ovrinio::frame
{

/** The receiver accepts frames shorter than this (P + 12 + L < 32768). */
constexpr std::size_t receiveBufferSize = 32768;
constexpr std::size_t headerWords = 12;
/** Bytes taken from the socket per receive step. */
constexpr int receiveReadSize = 1024;
/** A partial frame is dropped when its next bytes come this late (default). */
constexpr int defaultPartialFrameGapMs = 1000;
constexpr std::uint8_t defaultPreamble[] = {0x21, 0x01, 0xFF};

/** h = h * 31 + byte over unsigned bytes, modulo 2^32. */
std::uint32_t hash31(const std::uint8_t* data, std::size_t size) noexcept;
/** The type id of a message with the given full name ("ovrinio.Request"). */
std::int32_t typeIdForName(std::string_view fullName) noexcept;

std::uint32_t readBE32(const std::uint8_t* p) noexcept;
void writeBE32(std::uint8_t* p, std::uint32_t value) noexcept;

/** Writes prefix, length, type id and checksum in front of a payload that already sits at
    frame + prefix.size() + 12. */
void writeHeader(std::uint8_t* frame, std::span<const std::uint8_t> prefix, std::int32_t typeId,
                 std::uint32_t payloadSize) noexcept;

struct CheckedFrame
{
    std::int32_t typeId;
    std::span<const std::uint8_t> payload;
};

/** Checks the bytes of a received frame after its length word (type id, checksum, payload):
    the frame when the checksum matches, nothing when it does not or the block is too short. */
std::optional<CheckedFrame> checkFrame(std::span<const std::uint8_t> afterLength) noexcept;

/** The process-wide preamble receivers hunt for; empty until a manager sets it. */
std::vector<std::uint8_t> receivePreamble();
void setReceivePreamble(std::vector<std::uint8_t> preamble);

} // namespace ovrinio::frame
