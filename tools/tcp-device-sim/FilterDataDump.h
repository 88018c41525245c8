#pragma once

#include "SimFrameCodec.h"

#include <cstdint>
#include <string>

namespace velumo::tcpsim
{

/** The file name a completed filter data block is kept under: "slot<slot>-<rate>.bin". */
std::string filterDataFileName(std::uint32_t slot, std::uint32_t sampleRate);

/** Writes a completed filter data block into folder (created when missing) under its file name,
    replacing an earlier block of the same slot and rate atomically (a temporary file beside it,
    renamed). Returns false, with the reason on stderr, when it could not. Any thread. */
bool writeFilterData(const std::string& folder, std::uint32_t slot, std::uint32_t sampleRate,
                     const Bytes& data);

/** Writes data into folder (created when missing) under name, replacing an earlier file of that
    name atomically (a temporary file beside it, renamed). Returns false, with the reason on stderr,
    when it could not. Any thread. */
bool writeFileAtomically(const std::string& folder, const std::string& name, const Bytes& data);

} // namespace velumo::tcpsim
