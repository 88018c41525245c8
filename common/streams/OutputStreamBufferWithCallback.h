#pragma once

#include "streams/IProgressCallback.h"
#include "streams/StreamBufferHandler.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>

/** An output buffer over a juce::OutputStream that reports the written fraction of an expected
    total to a listener after every successful write. Owns neither the stream nor the listener.

    The listener may throw to cancel (the exception leaves the write or flush that reported). Flush
    explicitly before destruction: the destructor writes what is left but swallows a listener's
    exception, since an exception must not leave a destructor. */
template <typename CharT> class OutputStreamBufferWithCallback : public StreamBufferHandler<CharT>
{
public:
    OutputStreamBufferWithCallback(juce::OutputStream& sink, ovrin::IProgressCallback* listener,
                                   std::uint64_t expectedTotalBytes, int bufferSize = 32768,
                                   std::size_t putBackLength = 1)
        : StreamBufferHandler<CharT>(bufferSize, putBackLength), stream(sink), progressListener(listener),
          expectedTotal(expectedTotalBytes)
    {
    }

    ~OutputStreamBufferWithCallback() override
    {
        try
        {
            this->sync();
        }
        catch (...)
        {
        }
    }

    std::uint64_t getWrittenBytes() const noexcept { return written; }

protected:
    void writeString(const CharT* data, unsigned count) override
    {
        const auto bytes = count * sizeof(CharT);
        if (!stream.write(data, bytes))
            return;
        written += bytes;
        if (progressListener != nullptr)
            progressListener->progress(
                expectedTotal == 0
                    ? 1.0
                    : std::min(1.0, static_cast<double>(written) / static_cast<double>(expectedTotal)));
    }

    unsigned readString(CharT*, unsigned) override { return 0; }

private:
    juce::OutputStream& stream;
    ovrin::IProgressCallback* progressListener;
    std::uint64_t expectedTotal;
    std::uint64_t written = 0;
};
