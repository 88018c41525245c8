#pragma once

#include "streams/IProgressCallback.h"
#include "streams/StreamBufferHandler.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>

/** An input buffer over a juce::InputStream that reads at most byteLimit bytes and reports the
    consumed fraction of progressTotal to the listener after every refill (1.0 once it is reached).
    Owns neither the stream nor the listener. */
template <typename CharT> class InputStreamBufferWithCallback : public StreamBufferHandler<CharT>
{
public:
    InputStreamBufferWithCallback(juce::InputStream& source, std::uint64_t byteLimit,
                                  std::uint64_t progressTotal, ovrin::IProgressCallback& listener,
                                  int bufferSize = 32768, std::size_t putBackLength = 1)
        : StreamBufferHandler<CharT>(bufferSize, putBackLength), stream(source), limit(byteLimit),
          total(progressTotal), progressListener(listener)
    {
    }

protected:
    void writeString(const CharT*, unsigned) override {}

    unsigned readString(CharT* destination, unsigned count) override
    {
        const auto wanted = std::min<std::uint64_t>(std::uint64_t(count) * sizeof(CharT), limit - consumed);
        const auto bytes = wanted - wanted % sizeof(CharT);
        if (bytes == 0)
            return 0;

        const int got = std::max(stream.read(destination, static_cast<int>(bytes)), 0);
        consumed += static_cast<std::uint64_t>(got);
        progressListener.progress(
            consumed >= total ? 1.0 : static_cast<double>(consumed) / static_cast<double>(total));
        return static_cast<unsigned>(got) / sizeof(CharT);
    }

private:
    juce::InputStream& stream;
    std::uint64_t consumed = 0;
    std::uint64_t limit;
    std::uint64_t total;
    ovrin::IProgressCallback& progressListener;
};
