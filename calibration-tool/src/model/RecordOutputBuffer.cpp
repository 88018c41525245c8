#include "model/RecordOutputBuffer.h"

#include <algorithm>

namespace ovrin
{
RecordOutputBuffer::RecordOutputBuffer(std::streambuf& below, std::size_t blockSize)
    : next(below), block(std::max<std::size_t>(blockSize, 1)), storage(block)
{
    resetPutArea(0);
}

void RecordOutputBuffer::hold() noexcept
{
    ++holds;
}

void RecordOutputBuffer::release() noexcept
{
    if (holds == 0 || --holds > 0)
        return;
    // The put area ends where the record's text ends: the next write comes to overflow, which passes
    // the text on outside the record.
    const auto used = static_cast<std::size_t>(pptr() - pbase());
    setp(pbase(), pptr());
    pbump(static_cast<int>(used));
}

RecordOutputBuffer::int_type RecordOutputBuffer::overflow(int_type c)
{
    auto used = static_cast<std::size_t>(pptr() - pbase());
    if (holds == 0)
    {
        if (!passOn())
            return traits_type::eof();
        used = 0;
        if (storage.size() > 4 * block)
            storage = std::vector<char>(block); // a large record's room goes back
    }
    else if (used == storage.size())
        storage.resize(storage.size() * 2);
    resetPutArea(used);
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int RecordOutputBuffer::sync()
{
    // A record's text waits for its release; what came before it is already on its way.
    if (holds > 0)
        return 0;
    if (!passOn())
        return -1;
    resetPutArea(0);
    return next.pubsync();
}

bool RecordOutputBuffer::passOn()
{
    const auto used = pptr() - pbase();
    return used == 0 || next.sputn(pbase(), used) == used;
}

void RecordOutputBuffer::resetPutArea(std::size_t used)
{
    setp(storage.data(), storage.data() + storage.size());
    pbump(static_cast<int>(used));
}
} // namespace ovrin
