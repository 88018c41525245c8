#include "DeviceChecks.h"

#include <algorithm>

namespace ovrinio
{

std::optional<std::string> unitProblem(const Unit& unit)
{
    if (unit.devices_size() == 0)
        return "The unit describes no device";
    return std::nullopt;
}

ChunkSize initialChunkSize(std::uint32_t totalNoOfBytes)
{
    const auto twentieth = totalNoOfBytes / 20;
    const auto bytes =
        twentieth > 0 ? std::min<std::uint32_t>(1024, twentieth) : std::max<std::uint32_t>(1, totalNoOfBytes);
    return {int(bytes), {}};
}

ChunkSize shrinkChunkSize(int currentBytes, int excess)
{
    const auto bytes = std::int64_t(currentBytes) - std::max(excess, 0);
    if (excess <= 0 || bytes <= 0)
        return {0, "The device's message limit leaves no room for filter data (piece of " +
                       std::to_string(currentBytes) + " bytes, " + std::to_string(excess) +
                       " bytes too long)"};
    return {int(bytes), {}};
}

} // namespace ovrinio
