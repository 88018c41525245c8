/*
 * Holds one error text under a lock: set replaces it, peek copies it, and handOver gives it away
 * and clears it.
 */
#include <velumo_io/LastErrorText.h>
#include <velumo_io/TextBuffer.h>

#include <utility>

namespace velumo_io
{

void LastErrorText::set(std::string failure)
{
    failure.resize(utf8PrefixLength(failure, longestText));
    const std::lock_guard guard(lock);
    text = std::move(failure);
}

std::string LastErrorText::peek() const
{
    const std::lock_guard guard(lock);
    return text;
}

EResult LastErrorText::handOver(char* buffer, unsigned int size, EResult nothingWaiting)
{
    if (buffer == nullptr)
        return Result_kParameterNull;
    const std::lock_guard guard(lock);
    const bool waiting = !text.empty();
    const auto copied = copyToBuffer(text, buffer, size);
    // A text that was cut stays, so the caller can ask again with a larger buffer.
    if (copied == Result_kOk)
        text.clear();
    return !waiting && copied == Result_kOk ? nothingWaiting : copied;
}

} // namespace velumo_io
