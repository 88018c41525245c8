#pragma once

#include "ovrinio.pb.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ovrinio
{

/** Why a device's Unit cannot be used (the device code drives the first device of a unit), or
    nothing when it can. */
std::optional<std::string> unitProblem(const Unit& unit);

/** The protocol's own limits of a unit's device: filter slots 0 to 7, and output channels told apart
    by the low byte of their channel index. */
inline constexpr int maxFilterSlots = 8;
inline constexpr int maxOutputChannels = 256;

/** Cuts the filter slots and output channels of the unit's first device to the protocol's limits
    (a device keeps per-slot records for each output channel). Returns a text for each list that was
    cut, empty when the unit is within them. */
std::vector<std::string> capToProtocolLimits(Unit& unit);

/** The piece size of a filter download, or why none is possible. */
struct ChunkSize
{
    int bytes = 0;
    std::string error;
    bool ok() const noexcept { return bytes > 0; }
};

/** The first piece size for a download of totalNoOfBytes: the smaller of 1024 bytes and a
    twentieth of the total; a download of fewer than 20 bytes goes in one piece. Never 0. */
ChunkSize initialChunkSize(std::uint32_t totalNoOfBytes);

/** The piece size after the dispatcher reported a frame `excess` bytes over the device's message
    limit; an error when the limit leaves no room for a single data byte. */
ChunkSize shrinkChunkSize(int currentBytes, int excess);

} // namespace ovrinio
