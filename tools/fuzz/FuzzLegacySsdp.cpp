// libFuzzer target: the older scanner's reading of received datagrams. The input is a series of
// datagrams, each a two-byte little-endian length and its bytes (the last one takes what is left),
// fed into one response buffer as one socket would receive them.
#include "SsdpResponseBuffer.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ovrinio::legacy::SsdpResponseBuffer buffer;
    for (std::size_t at = 0; at < size;)
    {
        std::size_t length = size - at;
        if (length > 2)
        {
            length = std::min<std::size_t>(length - 2, data[at] | (data[at + 1] << 8));
            at += 2;
        }
        const auto* datagram = reinterpret_cast<const char*>(data) + at;
        at += length;
        for (const auto& response : buffer.add(datagram, length))
            for (const auto& [name, value] : response.headers)
            {
                // Names are upper-cased, names and values trimmed, and no line break survives.
                if (name.find_first_of("abcdefghijklmnopqrstuvwxyz\r\n") != std::string::npos ||
                    value.find_first_of("\r\n") != std::string::npos)
                    __builtin_trap();
                for (const auto* text : {&name, &value})
                    if (!text->empty() &&
                        (std::string(" \t\n\v\f\r").find(text->front()) != std::string::npos ||
                         std::string(" \t\n\v\f\r").find(text->back()) != std::string::npos))
                        __builtin_trap();
            }
        if (buffer.pending().size() > ovrinio::legacy::SsdpResponseBuffer::kMaxPendingBytes ||
            buffer.pending().find('\0') != std::string::npos)
            __builtin_trap();
    }
    return 0;
}
