/*
 * Encodes and decodes the payloads of the processor link's events, field by field in an order that
 * writer and reader share. The readers check how many bytes remain before they take them, because
 * a JUCE memory stream returns zero at its end instead of failing. A false return can leave an
 * event partly filled, so its fields count only after true.
 */
#include "audio/network/VelumoEvents.h"

#include <velumo_io/TextBuffer.h>

namespace velumo
{
namespace
{
/** Most channels a list may hold: far beyond any processor, small enough to allocate at once. */
constexpr std::int32_t maxChannels = 4096;
// Counts the text without its zero byte: readString looks one byte further, so a name of exactly
// 1024 bytes passes and one of 1025 fails.
constexpr std::size_t maxNameBytes = 1024;

// Accepts the text only if its zero byte lies within both the received bytes and the name bound.
// On false, neither the text nor the read position has changed.
bool readString(juce::MemoryInputStream& in, juce::String& text)
{
    const auto* data = static_cast<const char*>(in.getData()) + in.getPosition();
    const auto limit = std::min(std::size_t(in.getNumBytesRemaining()), maxNameBytes + 1);
    for (std::size_t i = 0; i < limit; ++i)
        if (data[i] == 0)
        {
            // Text that is not UTF-8 would upset every later use of the name.
            if (!velumo_io::isValidUtf8(std::string_view(data, i)))
                return false;
            text = juce::String::fromUTF8(data, int(i));
            in.skipNextBytes(juce::int64(i + 1));
            return true;
        }
    return false;
}

void writeChannels(juce::MemoryOutputStream& out, const std::vector<std::int32_t>& channels)
{
    out.writeInt(int(channels.size()));
    for (const auto channel : channels)
        out.writeInt(channel);
}
} // namespace

void QueryCapsReply::writeTo(juce::MemoryOutputStream& out) const
{
    out.writeInt(value);
    out.writeString(name);
    out.writeInt(outputChannels);
    out.writeInt(sampleRate);
    out.writeInt(slots);
    out.writeFloat(maxChannelAttenuation);
}

bool QueryCapsReply::readFrom(juce::MemoryInputStream& in)
{
    if (in.getNumBytesRemaining() < 4)
        return false;
    value = in.readInt();
    if (!readString(in, name) || in.getNumBytesRemaining() < 16)
        return false;
    outputChannels = in.readInt();
    sampleRate = in.readInt();
    slots = in.readInt();
    maxChannelAttenuation = in.readFloat();
    return true;
}

void ChannelMapping::writeTo(juce::MemoryOutputStream& out) const
{
    writeChannels(out, channels);
}

bool ChannelMapping::readFrom(juce::MemoryInputStream& in)
{
    if (in.getNumBytesRemaining() < 4)
        return false;
    const auto count = in.readInt();
    // Checked before the resize, so a count from the peer cannot cause an allocation larger than
    // the bytes received. A count of 3 needs 12 bytes.
    if (count < 0 || count > maxChannels || juce::int64(count) * 4 > in.getNumBytesRemaining())
        return false;
    channels.resize(std::size_t(count));
    for (auto& channel : channels)
        channel = in.readInt();
    return true;
}

void PlayStimuli::writeTo(juce::MemoryOutputStream& out) const
{
    out.writeInt(numSamples);
    out.writeInt(1);
    // The 5 is the flag byte plus the list's count: 48000 samples for two channels reserve 192000
    // + 5 + 8 bytes beyond those already written.
    out.preallocate(out.getDataSize() + std::size_t(numSamples) * 4 + 5 + channels.size() * 4);
    for (std::int32_t i = 0; i < numSamples; ++i)
        out.writeFloat(samples[i]);
    out.writeBool(false);
    writeChannels(out, channels);
}

void ChannelAttenuation::writeTo(juce::MemoryOutputStream& out) const
{
    out.writeInt(channel);
    out.writeFloat(attenuation);
}

bool ChannelAttenuation::readFrom(juce::MemoryInputStream& in)
{
    if (in.getNumBytesRemaining() < 8)
        return false;
    channel = in.readInt();
    attenuation = in.readFloat();
    return true;
}

bool CmdReply::readFrom(juce::MemoryInputStream& in)
{
    if (in.getNumBytesRemaining() < 1)
        return false;
    value = in.readBool();
    return true;
}

} // namespace velumo
