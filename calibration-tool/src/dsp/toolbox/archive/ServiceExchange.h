#pragma once

#include "dsp/toolbox/ToolboxTypes.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

/**
    The payload form of the exchange with the remote DSP service, both ways: the records as a boost
    XML archive with the top element "Data", deflated as a zlib stream at level 9 and written in
    juce::MemoryBlock's base-64 form (byte count, ".", 6-bit characters).

    Decoding treats the text as outside input: the stated byte count, the inflated size and every
    archived vector are bounded before anything is allocated for them.
*/
namespace ovrintoolbox::service
{
/** The most bytes a payload's compressed block may state. */
inline constexpr std::size_t maxPayloadBytes = std::size_t(16) << 20;
/** The most bytes the inflated archive text may take. */
inline constexpr std::size_t maxArchiveBytes = std::size_t(64) << 20;
/** The most records one payload may hold (far more than any project's channels). */
inline constexpr std::size_t maxRecords = 1024;

using ReplyRecords = std::vector<std::unique_ptr<SingleChannelServerComputationOutputData>>;

/** The archive text of the request records (exposed for tests). */
std::string requestArchiveText(const std::vector<SingleChannelServerComputationInputData>& records);

/** Deflates text as a zlib stream (level 9, window bits 15, memory level 8) and writes the block in
    base-64 form. */
juce::String packText(const std::string& text);

/** The inverse of packText. False when the base-64 form has no ".", states a size above
    maxPayloadBytes, the zlib stream is malformed or inflates beyond maxArchiveBytes. */
bool unpackText(const juce::String& payload, std::string& text);

juce::String encodeRequest(const std::vector<SingleChannelServerComputationInputData>& records);
bool decodeRequest(const juce::String& payload,
                   std::vector<SingleChannelServerComputationInputData>& records);

juce::String encodeReply(const ReplyRecords& records);
/** False for any malformed payload; records is then empty. */
bool decodeReply(const juce::String& payload, ReplyRecords& records);
} // namespace ovrintoolbox::service
