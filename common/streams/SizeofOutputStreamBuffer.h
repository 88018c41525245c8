#pragma once

#include "streams/StreamBufferHandler.h"

#include <cstdint>

/** An output buffer that writes nothing and only adds the number of bytes that would have been
    written to a counter owned by the caller (complete once the buffer is flushed or destroyed). */
template <typename CharT> class SizeofOutputStreamBuffer : public StreamBufferHandler<CharT>
{
public:
    explicit SizeofOutputStreamBuffer(std::uint64_t& byteCounter, int bufferSize = 32768,
                                      std::size_t putBackLength = 1)
        : StreamBufferHandler<CharT>(bufferSize, putBackLength), counter(byteCounter)
    {
    }

    ~SizeofOutputStreamBuffer() override { this->sync(); }

protected:
    void writeString(const CharT*, unsigned count) override { counter += count * sizeof(CharT); }
    unsigned readString(CharT*, unsigned) override { return 0; }

private:
    std::uint64_t& counter;
};
