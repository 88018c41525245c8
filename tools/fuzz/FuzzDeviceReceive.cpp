// libFuzzer target: the device frame receive path (frame parser, checksum check, payload parsing),
// fed byte by byte as single socket reads would deliver it.
#include "tcp/EnvelopeParser.h"
#include "tcp/FrameFormat.h"

#include "ovrinio.pb.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr std::uint8_t preamble[] = {0x21, 0x01, 0xFF};

using Parser = std::function<void(const std::uint8_t*, std::size_t)>;

template <typename T> std::pair<std::int32_t, Parser> parserFor()
{
    return {ovrinio::frame::typeIdForName(T::descriptor()->full_name()),
            [](const std::uint8_t* data, std::size_t size)
            {
                T message;
                if (message.ParsePartialFromArray(data, int(size)))
                    (void)message.ByteSizeLong();
            }};
}

const std::map<std::int32_t, Parser>& payloadParsers()
{
    using namespace ovrinio;
    static const std::map<std::int32_t, Parser> parsers = {
        parserFor<Acknowledge>(),        parserFor<ProtocolInfo>(),   parserFor<Unit>(),
        parserFor<TopologyInfo>(),       parserFor<StimulusInfo>(),   parserFor<StimulusState>(),
        parserFor<AudioData>(),          parserFor<Pong>(),           parserFor<Volume>(),
        parserFor<ChannelAttenuation>(), parserFor<FilteringState>(), parserFor<ActiveFilterSlot>()};
    return parsers;
}

struct Recorder : ovrinio::OvrinIOEnvelopeParser
{
    void dispatchOvrinIOMessage(std::span<const std::uint8_t> afterLength) override
    {
        // The parser must never hand on a frame the receiver does not accept.
        if (afterLength.size() < 8 ||
            afterLength.size() + sizeof preamble + 4 >= ovrinio::frame::receiveBufferSize)
            __builtin_trap();
        frames.emplace_back(afterLength.begin(), afterLength.end());
        if (const auto checked = ovrinio::frame::checkFrame(afterLength))
            if (const auto it = payloadParsers().find(checked->typeId); it != payloadParsers().end())
                it->second(checked->payload.data(), checked->payload.size());
    }
    std::vector<std::vector<std::uint8_t>> frames;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Byte by byte, the clock standing still: must cut exactly what one big read cuts.
    Recorder byteByByte, wholeRead;
    for (std::size_t i = 0; i < size; ++i)
        byteByByte.parse(data + i, 1, 0, preamble);
    wholeRead.parse(data, size, 0, preamble);
    if (byteByByte.frames != wholeRead.frames)
        __builtin_trap();

    // Byte by byte with time passing, so partial frames also meet the gap limit. The first byte
    // sets how far the clock moves every 64 bytes.
    if (size > 1)
    {
        Recorder timed;
        std::int64_t now = 0;
        for (std::size_t i = 1; i < size; ++i)
        {
            if (i % 64 == 0)
                now += std::int64_t(data[0]) * 8;
            timed.parse(data + i, 1, now, preamble);
        }
    }
    return 0;
}
