/*
 * Builds frames for the simulated wire and cuts them back out of a received byte stream. Both
 * encoders write the same header layout that the decoder reads by fixed offsets. The decoder
 * gathers reads in one buffer, takes out complete frames in a loop and leaves an unfinished one
 * for the next push.
 */
#include "SimFrameCodec.h"

#include <algorithm>
#include <numeric>

namespace velumo::tcpsim
{
namespace
{
constexpr char preamble[] = {'\x21', '\x01', '\xFF'};
// Preamble and three words, 15 bytes: the length sits at offset 3, the type id at 7 and the
// checksum at 11.
constexpr std::size_t headerSize = 3 + 12;

void appendWord(Bytes& out, std::uint32_t word)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t((word >> shift) & 0xFF));
}

std::uint32_t wordAt(const std::string& s, std::size_t at)
{
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < 4; ++i)
        word = (word << 8) | std::uint8_t(s[at + i]);
    return word;
}
} // namespace

std::uint32_t deviceHash(std::string_view bytes)
{
    // Wraps modulo 2^32. "ab" gives 97 * 31 + 98 = 3105.
    return std::accumulate(bytes.begin(), bytes.end(), std::uint32_t{0},
                           [](std::uint32_t h, char c) { return h * 31u + std::uint32_t(std::uint8_t(c)); });
}

std::int32_t deviceTypeId(std::string_view fullMessageName)
{
    return std::int32_t(deviceHash(fullMessageName));
}

Bytes encodeSimFrame(std::int32_t typeId, std::string_view payload, std::uint32_t checksumDelta)
{
    Bytes out(std::begin(preamble), std::end(preamble));
    appendWord(out, std::uint32_t(payload.size()));
    appendWord(out, std::uint32_t(typeId));
    appendWord(out, deviceHash(payload) + checksumDelta);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes encodeSimHeaderOnly(std::int32_t typeId, std::int32_t length)
{
    Bytes out(std::begin(preamble), std::end(preamble));
    appendWord(out, std::uint32_t(length));
    appendWord(out, std::uint32_t(typeId));
    appendWord(out, 0);
    return out;
}

SimFrameDecoder::Result SimFrameDecoder::push(const std::uint8_t* data, std::size_t size, std::int64_t nowMs)
{
    // The gap is measured from the previous push, so a slow frame survives as long as its bytes
    // keep coming.
    if (!pending.empty() && nowMs - lastDataMs >= partialGapMs)
        pending.clear(); // the rest of that frame is not coming
    lastDataMs = nowMs;
    pending.append(reinterpret_cast<const char*>(data), size);
    Result result;
    for (;;)
    {
        const auto start =
            std::search(pending.begin(), pending.end(), std::begin(preamble), std::end(preamble));
        if (start == pending.end())
        {
            // Keep a tail that may be the beginning of a preamble completed by the next read.
            std::size_t keep = 0;
            for (std::size_t n = std::min(pending.size(), sizeof preamble - 1); n > 0 && keep == 0; --n)
                if (pending.compare(pending.size() - n, n, preamble, n) == 0)
                    keep = n;
            pending.erase(0, pending.size() - keep);
            break;
        }
        pending.erase(pending.begin(), start);
        // The length word is enough to refuse a frame before the rest of its header arrives.
        if (pending.size() < 3 + 4)
            break;
        const auto length = wordAt(pending, 3);
        if (length > maxPayload)
        {
            // A negative length also lands here, since -5 reads as 4294967291, but it is not
            // reported.
            if (std::int32_t(length) >= 0)
                result.refusedLengths.push_back(length);
            pending.erase(0, 1);
            continue;
        }
        if (pending.size() < headerSize + length)
            break;
        SimFrame frame;
        frame.typeId = std::int32_t(wordAt(pending, 7));
        frame.payload = pending.substr(headerSize, length);
        // A wrong checksum is only flagged; the frame is still returned.
        frame.checksumOk = deviceHash(frame.payload) == wordAt(pending, 11);
        result.frames.push_back(std::move(frame));
        pending.erase(0, headerSize + length);
    }
    return result;
}

} // namespace velumo::tcpsim
