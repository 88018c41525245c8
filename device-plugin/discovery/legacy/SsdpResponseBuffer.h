#pragma once

// The byte-level reading of the older scanner's replies, without JUCE: what one interface's socket
// received, taken apart into the header blocks of complete search responses.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace ovrinio::legacy
{

/** Header fields of one response: names trimmed and upper-cased (so compared without regard to
    ASCII letter case), values trimmed; a later line with the same name replaces the earlier one. */
using ResponseHeaders = std::map<std::string, std::string>;

/** One complete response: where it started in the pending text, and its header fields. */
struct SsdpResponse
{
    std::size_t offset = 0;
    ResponseHeaders headers;
};

/** The text received on one socket and not yet used. Received bytes are handled as bytes: any
    byte value is kept as it is, so no decoding step can read past what arrived. */
class SsdpResponseBuffer
{
public:
    /** Text kept while no complete response is in it; beyond it the pending text is dropped. */
    static constexpr std::size_t kMaxPendingBytes = 64 * 1024;

    /** Appends one datagram (its bytes before the first zero byte) and returns the responses it
        completes, in order: each header block runs from "HTTP/1.1" to the next blank line. Text
        before an incomplete response is dropped; text without "HTTP/1.1" stays pending. */
    std::vector<SsdpResponse> add(const char* data, std::size_t size);

    /** The bytes kept for a later datagram. */
    const std::string& pending() const { return text; }

    /** The fields of one header block (lines end at CR LF, LF or a lone CR). */
    static ResponseHeaders headers(const std::string& block);

private:
    std::string text;
};

} // namespace ovrinio::legacy
