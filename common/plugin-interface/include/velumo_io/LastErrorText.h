#pragma once

#include <velumo_io/Result.h>

#include <cstddef>
#include <mutex>
#include <string>

namespace velumo_io
{

/**
    The last-error text a device hands to its host through getLastErrorMessage.

    Each failure replaces the text, so it names the last failed operation alone. Reading it hands it
    over: the text is cleared, so a host that reads it before an operation and again after it sees
    only what failed in between. A text longer than the host's buffer is handed over only when a
    buffer takes it whole: until then each reading gets it cut and it stays waiting. Safe to use from
    any thread; the host calls a device's operations from several.
*/
class LastErrorText
{
public:
    /** Most bytes of a text kept: a longer one (a peer's refusal may fill a whole frame) is cut at a
        character boundary, so that a buffer of longestText + 1 bytes always takes the text whole. */
    static constexpr std::size_t longestText = 65535;

    /** The text of a failure that just happened, in place of any text still waiting. */
    void set(std::string text);

    /** The waiting text, left in place (for the device's own log lines). */
    std::string peek() const;

    /** getLastErrorMessage: copies the waiting text into the caller's buffer by copyToBuffer's rule
        and clears it once the buffer took it whole. A text the buffer cannot hold arrives cut, with
        Result_kBufferTooSmall, and stays waiting for a larger buffer. With no text waiting the
        buffer gets the empty text and the answer is `nothingWaiting`. A null buffer takes nothing:
        Result_kParameterNull, the text stays. */
    EResult handOver(char* buffer, unsigned int size, EResult nothingWaiting = Result_kOk);

private:
    mutable std::mutex lock;
    std::string text;
};

} // namespace velumo_io
