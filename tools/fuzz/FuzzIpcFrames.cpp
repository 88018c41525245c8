// libFuzzer target: the message library's UDP reassembly and TCP stream framing.
#include "ipc/Crc32.h"
#include "ipc/FrameCodec.h"

#include <cstdint>
#include <vector>

namespace
{
constexpr std::uint32_t maxBody = 1u << 16;

using Frames = std::vector<std::vector<std::uint8_t>>;

Frames readTcp(const std::uint8_t* data, std::size_t size, std::size_t step)
{
    ovrin::ipc::TcpFrameReader reader(maxBody);
    Frames frames;
    for (std::size_t at = 0; at < size; at += step)
        reader.feed(data + at, std::min(step, size - at),
                    [&](std::span<const std::uint8_t> body)
                    {
                        if (body.size() < ovrin::ipc::frame::minBodySize || body.size() > maxBody)
                            __builtin_trap();
                        frames.emplace_back(body.begin(), body.end());
                    });
    return frames;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;

    // TCP: one read, single bytes and odd pieces must all cut the same frames.
    const auto whole = readTcp(data, size, size);
    if (readTcp(data, size, 1) != whole || readTcp(data, size, 1 + data[0] % 13) != whole)
        __builtin_trap();

    // UDP: the input cut into datagrams whose sizes come from the first byte.
    ovrin::ipc::UdpFrameAssembler assembler(maxBody);
    const std::size_t piece = 1 + std::size_t(data[0]) * 3;
    for (std::size_t at = 1; at < size; at += piece)
    {
        const auto n = std::min(piece, size - at);
        if (assembler.processDatagram(data + at, n))
        {
            const auto body = assembler.body();
            if (body.size() < ovrin::ipc::frame::minBodySize || body.size() > maxBody)
                __builtin_trap();
        }
    }
    return 0;
}
