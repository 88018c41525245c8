#pragma once

#include "FrameFormat.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace ovrinio
{

/** Cuts device frames out of the received byte stream: hunts for the preamble, reads the length
    word, and hands each complete frame (the bytes after the length word) to
    dispatchOvrinIOMessage. Frames of 32768 bytes or more, and negative lengths, are refused and
    the hunt goes on from the byte after the refused preamble, so a stray preamble byte or a bad
    length never hides a good frame behind it. A partial frame whose next bytes arrive after the
    gap limit is dropped. Reader thread only. */
class OvrinIOEnvelopeParser
{
public:
    explicit OvrinIOEnvelopeParser(int partialFrameGapMs = frame::defaultPartialFrameGapMs);
    virtual ~OvrinIOEnvelopeParser() = default;

    /** Feeds the bytes of one read that happened at nowMs (wall clock, ms), with the preamble to hunt for. */
    void parse(const std::uint8_t* data, std::size_t size, std::int64_t nowMs,
               std::span<const std::uint8_t> preamble);

    /** Called for every complete frame, before the next byte is examined. */
    virtual void dispatchOvrinIOMessage(std::span<const std::uint8_t> frameAfterLength) = 0;

private:
    void take(std::uint8_t b, std::span<const std::uint8_t> preamble);
    void rescanFromSecondByte(std::span<const std::uint8_t> preamble);
    void resetFrame() noexcept;

    int partialFrameGapMs;
    std::int32_t count = 0;
    std::int32_t expectedLength = -1;
    std::int64_t lastDataTime = 0;
    std::array<std::uint8_t, frame::receiveBufferSize> buffer; // only read where written
};

} // namespace ovrinio
