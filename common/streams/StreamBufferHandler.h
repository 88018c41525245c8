#pragma once

#include <algorithm>
#include <cstddef>
#include <streambuf>
#include <vector>

/** A buffered std::basic_streambuf that reads and writes through two operations of the derived
    class: writeString (send bytes to the sink) and readString (fetch bytes from the source).

    One buffer serves either direction (a buffer is used for reading or for writing, never both):
    the put area is its first bufferSize characters; a refill keeps the last putBackLength characters
    in front of the new data, so that many characters can be put back across a refill.
    A buffer belongs to one thread. */
template <typename CharT> class StreamBufferHandler : public std::basic_streambuf<CharT>
{
public:
    using traits_type = typename std::basic_streambuf<CharT>::traits_type;
    using int_type = typename traits_type::int_type;

    StreamBufferHandler(int bufferSize, std::size_t putBackLength)
        : putBack(putBackLength),
          buffer(static_cast<std::size_t>(std::max(bufferSize, 0)) + putBackLength, CharT())
    {
        CharT* start = buffer.data();
        this->setp(start, start + std::max(bufferSize, 0));
        CharT* end = start + buffer.size();
        this->setg(end, end, end); // empty, so the first read refills
    }

    StreamBufferHandler(const StreamBufferHandler&) = delete;
    StreamBufferHandler& operator=(const StreamBufferHandler&) = delete;

protected:
    /** Sends count characters to the sink. */
    virtual void writeString(const CharT* data, unsigned count) = 0;

    /** Fetches at most count characters; returns how many were fetched, 0 at the end. */
    virtual unsigned readString(CharT* destination, unsigned count) = 0;

    /** Hands the put area to writeString. Write failures are not reported here. */
    int sync() override
    {
        const auto pending = this->pptr() - this->pbase();
        if (pending > 0)
        {
            writeString(this->pbase(), static_cast<unsigned>(pending));
            this->setp(this->pbase(), this->epptr());
        }
        return 0;
    }

    int_type overflow(int_type ch) override
    {
        sync();
        if (traits_type::eq_int_type(ch, traits_type::eof()))
            return traits_type::not_eof(ch);

        const CharT c = traits_type::to_char_type(ch);
        if (this->pbase() == this->epptr())
            writeString(&c, 1);
        else
        {
            *this->pptr() = c;
            this->pbump(1);
        }
        return ch;
    }

    int_type underflow() override
    {
        if (this->gptr() < this->egptr())
            return traits_type::to_int_type(*this->gptr());

        CharT* start = buffer.data();
        CharT* readStart = start;
        if (this->eback() == start)
        {
            // Every refill after the first keeps the tail of the old data for putting back.
            const auto available = static_cast<std::size_t>(this->egptr() - start);
            const auto kept = std::min(putBack, available);
            std::move(this->egptr() - kept, this->egptr(), start);
            readStart = start + kept;
        }

        const CharT* end = start + buffer.size();
        const unsigned n = readString(readStart, static_cast<unsigned>(end - readStart));
        if (n == 0)
            return traits_type::eof();

        this->setg(start, readStart, readStart + n);
        return traits_type::to_int_type(*readStart);
    }

private:
    std::size_t putBack;
    std::vector<CharT> buffer;
};
