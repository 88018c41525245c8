/*
 * Lets standard stream code read from a JUCE stream by filling the base class's buffer through
 * readString, while anything written is dropped.
 */
#pragma once

#include "streams/StreamBufferHandler.h"

#include <juce_core/juce_core.h>

/** Reads a std::istream from a juce::InputStream, which it does not own. */
template <typename CharT> class InputStreamBuffer : public StreamBufferHandler<CharT>
{
public:
    InputStreamBuffer(juce::InputStream& source, int bufferSize = 32768, std::size_t putBackLength = 1)
        : StreamBufferHandler<CharT>(bufferSize, putBackLength), stream(source)
    {
    }

protected:
    void writeString(const CharT*, unsigned) override {}

    unsigned readString(CharT* destination, unsigned count) override
    {
        const int got = stream.read(destination, static_cast<int>(count * sizeof(CharT)));
        /* A negative count becomes 0, because its conversion to unsigned would give a huge one. */
        return got > 0 ? static_cast<unsigned>(got) / sizeof(CharT) : 0u;
    }

private:
    juce::InputStream& stream;
};
