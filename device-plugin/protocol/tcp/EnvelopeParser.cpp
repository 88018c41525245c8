/*
 * Cuts a received byte stream into frames, whatever the sizes of the blocks it arrives in. Each
 * byte goes through take, which matches the preamble, reads the length and dispatches the frame
 * once its last byte is in. The state between calls is count, expectedLength and the buffer, where
 * expectedLength is -1 until a length has been accepted.
 */
#include "EnvelopeParser.h"

namespace ovrinio
{

OvrinIOEnvelopeParser::OvrinIOEnvelopeParser(int gapMs) : partialFrameGapMs(gapMs) {}

void OvrinIOEnvelopeParser::resetFrame() noexcept
{
    count = 0;
    expectedLength = -1;
}

void OvrinIOEnvelopeParser::parse(const std::uint8_t* data, std::size_t size, std::int64_t nowMs,
                                  std::span<const std::uint8_t> preamble)
{
    if (count > 0 && nowMs - lastDataTime >= partialFrameGapMs)
        resetFrame(); // the rest of that frame is not coming: start afresh
    lastDataTime = nowMs;
    for (std::size_t i = 0; i < size; ++i)
        take(data[i], preamble);
}

void OvrinIOEnvelopeParser::rescanFromSecondByte(std::span<const std::uint8_t> preamble)
{
    // At most P + 3 bytes, and each rescan starts with fewer: the recursion is shallow.
    std::array<std::uint8_t, 64> pending{};
    const auto n = std::size_t(count) - 1;
    if (n > pending.size())
    {
        resetFrame();
        return;
    }
    // Copied out first because take writes into buffer again from index 0. For a preamble A B C
    // and input A A B C, the second A breaks the match, is replayed here and starts the real one.
    std::copy(buffer.begin() + 1, buffer.begin() + count, pending.begin());
    resetFrame();
    for (std::size_t i = 0; i < n; ++i)
        take(pending[i], preamble);
}

void OvrinIOEnvelopeParser::take(std::uint8_t b, std::span<const std::uint8_t> preamble)
{
    const auto p = std::int32_t(preamble.size());
    if (count >= std::int32_t(buffer.size()))
    {
        resetFrame();
        return;
    }
    buffer[std::size_t(count)] = b;
    if (count < p)
    {
        ++count;
        if (b != preamble[std::size_t(count - 1)])
            rescanFromSecondByte(preamble); // the breaking byte may start the real preamble
        return;
    }
    ++count;

    if (expectedLength < 0 && count >= p + 4)
    {
        const auto length = std::int32_t(frame::readBE32(&buffer[std::size_t(p)]));
        // A length with its top bit set reads as negative and is refused, as is a frame that would
        // not fit the receive buffer.
        if (length < 0 ||
            std::uint32_t(p) + frame::headerWords + std::uint32_t(length) >= frame::receiveBufferSize)
        {
            rescanFromSecondByte(preamble);
            return;
        }
        expectedLength = length;
    }
    if (expectedLength >= 0 && count >= p + std::int32_t(frame::headerWords) + expectedLength)
    {
        const std::span<const std::uint8_t> afterLength(&buffer[std::size_t(p) + 4],
                                                        8 + std::size_t(expectedLength));
        // Resets only the counters, so the bytes behind afterLength remain valid until the next
        // take overwrites them.
        resetFrame();
        dispatchOvrinIOMessage(afterLength);
    }
}

} // namespace ovrinio
