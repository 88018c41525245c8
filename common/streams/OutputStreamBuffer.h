#pragma once

#include "streams/StreamBufferHandler.h"

#include <juce_core/juce_core.h>

/** Writes a std::ostream into a juce::OutputStream, which it does not own. What is still buffered
    reaches the stream on flush and at destruction. Write failures are left to the stream's owner. */
template <typename CharT> class OutputStreamBuffer : public StreamBufferHandler<CharT>
{
public:
    OutputStreamBuffer(juce::OutputStream& sink, int bufferSize = 32768, std::size_t putBackLength = 1)
        : StreamBufferHandler<CharT>(bufferSize, putBackLength), stream(sink)
    {
    }

    ~OutputStreamBuffer() override { this->sync(); }

protected:
    void writeString(const CharT* data, unsigned count) override
    {
        stream.write(data, count * sizeof(CharT));
    }

    unsigned readString(CharT*, unsigned) override { return 0; }

private:
    juce::OutputStream& stream;
};
