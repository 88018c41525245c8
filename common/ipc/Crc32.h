#pragma once

#include <cstddef>
#include <cstdint>

namespace ovrin::ipc
{

/** The checksum of the message library's UDP frames.

    A CRC-32 variant: it starts at 0x04C11DB7, uses the byte-swapped reflected table of 0xEDB88320,
    folds the data in as little-endian 32-bit groups and has no final inversion. Groups are counted
    from the start of the data (senders and receivers always pass buffers that start aligned, so
    this is the value peers compute too). Pure function; any thread.
*/
struct CRC32
{
    static std::uint32_t getCRC(const void* data, std::size_t length) noexcept;
};

} // namespace ovrin::ipc
