#pragma once

#include <velumo_io/Result.h>

#include <mutex>
#include <string>

namespace velumo_io
{

/**
    The last-error text a device hands to its host through getLastErrorMessage.

    Each failure replaces the text, so it names the last failed operation alone. Reading it hands it
    over: the text is cleared, so a host that reads it before an operation and again after it sees
    only what failed in between. Safe to use from any thread; the host calls a device's operations
    from several.
*/
class LastErrorText
{
public:
    /** The text of a failure that just happened, in place of any text still waiting. */
    void set(std::string text);

    /** The waiting text, left in place (for the device's own log lines). */
    std::string peek() const;

    /** getLastErrorMessage: copies the waiting text into the caller's buffer by copyToBuffer's rule
        and clears it. With no text waiting the buffer gets the empty text and the answer is
        `nothingWaiting`. A null buffer takes nothing: Result_kParameterNull, the text stays. */
    EResult handOver(char* buffer, unsigned int size, EResult nothingWaiting = Result_kOk);

private:
    mutable std::mutex lock;
    std::string text;
};

} // namespace velumo_io
