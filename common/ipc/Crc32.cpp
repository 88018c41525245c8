/*
 * Computes a table-driven CRC-32 variant over a buffer. The table is built at compile time with
 * byte-swapped entries, so the state shifts left although the polynomial is reflected.
 */
#include "Crc32.h"

#include <array>

namespace ovrin::ipc
{
namespace
{
constexpr std::uint32_t byteSwap(std::uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

constexpr std::array<std::uint32_t, 256> makeTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i)
    {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        // For i = 1 the eight shifts give 0x77073096, stored as 0x96300777.
        table[i] = byteSwap(c);
    }
    return table;
}

constexpr auto table = makeTable();
static_assert(table[1] == 0x96300777u);

inline std::uint32_t step(std::uint32_t h, std::uint8_t index)
{
    return (h << 8) ^ table[index];
}
} // namespace

std::uint32_t CRC32::getCRC(const void* data, std::size_t length) noexcept
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint32_t h = 0x04C11DB7u;
    std::size_t i = 0;
    for (; i + 4 <= length; i += 4)
    {
        h ^= std::uint32_t(bytes[i]) | (std::uint32_t(bytes[i + 1]) << 8) |
             (std::uint32_t(bytes[i + 2]) << 16) | (std::uint32_t(bytes[i + 3]) << 24);
        // Four steps run the whole mixed-in word through the table, top byte first, so bytes[i +
        // 3] is used before bytes[i]. The tail loop takes its one to three bytes in order.
        for (int k = 0; k < 4; ++k)
            h = step(h, std::uint8_t(h >> 24));
    }
    for (; i < length; ++i)
        h = step(h, std::uint8_t((h >> 24) ^ bytes[i]));
    return h;
}

} // namespace ovrin::ipc
