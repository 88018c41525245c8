/*
 * Writes the prefixes that frame a message body for UDP and TCP, and recovers bodies on the
 * receiving side. The UDP assembler works by whole datagrams, filling one buffer to the announced
 * size before it compares checksums. The TCP reader is a state machine over a stream that may be
 * cut at any byte, switching between prefix, body and skipped bytes. Both keep their state between
 * calls and check an announced size against their limit before reserving memory.
 */
#include "FrameCodec.h"

#include "Crc32.h"

#include <algorithm>
#include <cstring>

namespace ovrin::ipc
{
namespace frame
{
std::uint32_t readLE32(const std::uint8_t* p) noexcept
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

void writeLE32(std::uint8_t* p, std::uint32_t value) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(value >> (8 * i));
}

void writeUdpPrefix(std::uint8_t* prefix, std::uint32_t randomWord, const std::uint8_t* body,
                    std::uint32_t bodySize) noexcept
{
    writeLE32(prefix, randomWord);
    writeLE32(prefix + 4, randomWord ^ udpPrefixKey);
    writeLE32(prefix + 8, bodySize);
    writeLE32(prefix + 12, CRC32::getCRC(body, bodySize));
}

void writeTcpPrefix(std::uint8_t* prefix, std::uint32_t bodySize) noexcept
{
    writeLE32(prefix, tcpMagic);
    writeLE32(prefix + 4, bodySize);
}
} // namespace frame

UdpFrameAssembler::UdpFrameAssembler(std::uint32_t maxBody) : maxBodySize(maxBody) {}

void UdpFrameAssembler::reset() noexcept
{
    inFrame = false;
    buffer.clear();
    expected = 0;
}

bool UdpFrameAssembler::processDatagram(const std::uint8_t* data, std::size_t size)
{
    // A first datagram is known by its second word being the first XOR the key. This is tested
    // even inside a frame, so a new prefix replaces a frame left incomplete by a lost datagram.
    if (size >= frame::udpPrefixSize &&
        frame::readLE32(data) == (frame::readLE32(data + 4) ^ frame::udpPrefixKey))
    {
        reset();
        const auto announced = frame::readLE32(data + 8);
        // The reset above cleared inFrame, so later continuation datagrams of a refused frame are
        // dropped as strays.
        if (announced < frame::minBodySize || announced > maxBodySize)
            return false; // no event fits, or more than we accept: ignore the whole frame
        expected = announced;
        expectedChecksum = frame::readLE32(data + 12);
        buffer.reserve(expected);
        inFrame = true;
        data += frame::udpPrefixSize;
        size -= frame::udpPrefixSize;
    }
    else if (!inFrame)
    {
        return false; // stray datagram while no frame is expected
    }

    if (buffer.size() + size > expected)
    {
        reset(); // more bytes than announced: the frame is corrupt
        return false;
    }
    buffer.insert(buffer.end(), data, data + size);
    if (buffer.size() < expected)
        return false;

    // The buffer keeps its bytes because body() points into it; the next prefix or reset() clears
    // them.
    inFrame = false;
    return CRC32::getCRC(buffer.data(), buffer.size()) == expectedChecksum;
}

TcpFrameReader::TcpFrameReader(std::uint32_t maxBody) : maxBodySize(maxBody) {}

void TcpFrameReader::examinePrefix()
{
    const auto magic = frame::readLE32(prefix);
    const auto length = static_cast<std::int32_t>(frame::readLE32(prefix + 4));
    if (magic != frame::tcpMagic || length < 0 || std::uint32_t(length) > maxBodySize)
    {
        // Not a usable prefix: slide one byte on and keep hunting.
        std::memmove(prefix, prefix + 1, frame::tcpPrefixSize - 1);
        // Seven bytes are kept, so the next one triggers a new check. With one stray byte ahead of
        // a prefix, the first check fails and the second finds the magic word.
        prefixCount = frame::tcpPrefixSize - 1;
        ++skipped;
        return;
    }
    prefixCount = 0;
    if (std::size_t(length) < frame::minBodySize)
    {
        // A length of 5 skips five bytes; a length of 0 skips none, and the next byte starts a new
        // prefix.
        bytesToSkip = std::size_t(length);
        skipped += bytesToSkip;
        return;
    }
    bodyExpected = std::size_t(length);
    body.clear();
    body.reserve(bodyExpected);
    inBody = true;
}

void TcpFrameReader::feed(const std::uint8_t* data, std::size_t size, const FrameCallback& onFrame)
{
    std::size_t pos = 0;
    while (pos < size)
    {
        if (bytesToSkip > 0)
        {
            const auto n = std::min(bytesToSkip, size - pos);
            bytesToSkip -= n;
            pos += n;
        }
        else if (inBody)
        {
            // Takes no more than the body still lacks: with 12 of 20 bytes held and 50 available,
            // it takes 8 and leaves 42 for the next prefix.
            const auto n = std::min(bodyExpected - body.size(), size - pos);
            body.insert(body.end(), data + pos, data + pos + n);
            pos += n;
            if (body.size() == bodyExpected)
            {
                inBody = false;
                // The span points into body, which the next frame overwrites, so onFrame must copy
                // whatever it wants to keep.
                onFrame({body.data(), body.size()});
            }
        }
        else
        {
            prefix[prefixCount++] = data[pos++];
            if (prefixCount == frame::tcpPrefixSize)
                examinePrefix();
        }
    }
}

} // namespace ovrin::ipc
