#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/** The simulated device's own view of the wire format, kept apart from the host's protocol code
    so that each checks the other: a frame is the preamble 21 01 FF, the payload length, the type
    id and the payload checksum (big-endian words), then the payload. */
namespace velumo::tcpsim
{

using Bytes = std::vector<std::uint8_t>;

/** The device's 31-hash over bytes taken as unsigned. */
std::uint32_t deviceHash(std::string_view bytes);

/** The type id of the message named e.g. "ovrinio.Request". */
std::int32_t deviceTypeId(std::string_view fullMessageName);

struct SimFrame
{
    std::int32_t typeId = 0;
    std::string payload;
    bool checksumOk = true;
};

/** Builds one frame. A non-zero checksumDelta makes the checksum wrong on purpose. */
Bytes encodeSimFrame(std::int32_t typeId, std::string_view payload, std::uint32_t checksumDelta = 0);

/** A frame header announcing `length` (may be negative or oversized) with no payload behind it. */
Bytes encodeSimHeaderOnly(std::int32_t typeId, std::int32_t length);

/** Collects received bytes and returns the complete frames, by the receive rules of the host:
    bytes before a preamble are skipped, a preamble split across two reads is still found, a length
    word above maxPayload (the device's own announced limit less the header) or a negative one is
    refused and the hunt resumes one byte later, and a partial frame whose next bytes come
    partialGapMs or later after the previous ones is dropped. */
class SimFrameDecoder
{
public:
    /** What one push found: the complete frames, and the payload lengths refused as too long. */
    struct Result
    {
        std::vector<SimFrame> frames;
        std::vector<std::uint32_t> refusedLengths;
    };

    explicit SimFrameDecoder(std::size_t maxPayload = 32768 - 16, int partialGapMs = 1000)
        : maxPayload(maxPayload), partialGapMs(partialGapMs)
    {
    }
    /** The bytes of one read that happened at nowMs (any monotonic milliseconds). */
    Result push(const std::uint8_t* data, std::size_t size, std::int64_t nowMs);

private:
    std::string pending;
    std::size_t maxPayload;
    int partialGapMs;
    std::int64_t lastDataMs = 0;
};

} // namespace velumo::tcpsim
