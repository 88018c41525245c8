/*
 * Checks and trims what a device reports about itself, and chooses the piece size for filter
 * downloads. A download starts with initialChunkSize and goes through shrinkChunkSize when a frame
 * proves too long. The functions keep no state.
 */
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

std::vector<std::string> capToProtocolLimits(Unit& unit)
{
    std::vector<std::string> cuts;
    if (unit.devices_size() == 0)
        return cuts;
    auto& device = *unit.mutable_devices(0);
    if (const auto n = device.filterslots_size(); n > maxFilterSlots)
    {
        // With 11 slots this deletes 3 from index 8 on, leaving 0 to 7; n keeps the old count for
        // the text.
        device.mutable_filterslots()->DeleteSubrange(maxFilterSlots, n - maxFilterSlots);
        cuts.push_back("The device lists " + std::to_string(n) + " filter slots; only the first " +
                       std::to_string(maxFilterSlots) + " are used");
    }
    if (const auto n = device.outputchannels_size(); n > maxOutputChannels)
    {
        device.mutable_outputchannels()->DeleteSubrange(maxOutputChannels, n - maxOutputChannels);
        cuts.push_back("The device lists " + std::to_string(n) + " output channels; only the first " +
                       std::to_string(maxOutputChannels) + " are used");
    }
    return cuts;
}

ChunkSize initialChunkSize(std::uint32_t totalNoOfBytes)
{
    const auto twentieth = totalNoOfBytes / 20;
    // 100000 bytes give 1024, 5000 give 250, 19 give 19, and 0 gives 1.
    const auto bytes =
        twentieth > 0 ? std::min<std::uint32_t>(1024, twentieth) : std::max<std::uint32_t>(1, totalNoOfBytes);
    return {int(bytes), {}};
}

ChunkSize shrinkChunkSize(int currentBytes, int excess)
{
    const auto bytes = std::int64_t(currentBytes) - std::max(excess, 0);
    // A returned size is strictly smaller than currentBytes, so repeated shrinking must end: 1024
    // with excess 100 gives 924, with excess 1024 an error.
    if (excess <= 0 || bytes <= 0)
        return {0, "The device's message limit leaves no room for filter data (piece of " +
                       std::to_string(currentBytes) + " bytes, " + std::to_string(excess) +
                       " bytes too long)"};
    return {int(bytes), {}};
}

} // namespace ovrinio
