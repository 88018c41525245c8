#include <velumo_io/LastErrorText.h>
#include <velumo_io/TextBuffer.h>

#include <utility>

namespace velumo_io
{

void LastErrorText::set(std::string failure)
{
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
    std::string taken;
    {
        const std::lock_guard guard(lock);
        taken.swap(text);
    }
    const auto copied = copyToBuffer(taken, buffer, size);
    return taken.empty() && copied == Result_kOk ? nothingWaiting : copied;
}

} // namespace velumo_io
