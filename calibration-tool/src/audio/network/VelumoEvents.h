#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

/**
    The events of the network audio-processor link, carried in the message library's TCP frames.
    Integers are signed 32-bit and floats single precision, both little-endian; a bool is one byte; a
    string is UTF-8 with a zero byte. Reading is bounded by the bytes received. Value types.
*/
namespace velumo
{

/** Host to processor: asks for QueryCapsReply. */
struct QueryCaps
{
    static const char* eventTypeName() { return "velumo::QueryCaps"; }
    void writeTo(juce::MemoryOutputStream&) const {}
    bool readFrom(juce::MemoryInputStream&) { return true; }
};

/** Processor to host: what the processor is. */
struct QueryCapsReply
{
    std::int32_t value = 0;
    juce::String name{"Velumo"};
    std::int32_t outputChannels = 0;
    std::int32_t sampleRate = 0;
    std::int32_t slots = 0;
    float maxChannelAttenuation = 0.0f;

    static const char* eventTypeName() { return "velumo::QueryCapsReply"; }
    void writeTo(juce::MemoryOutputStream& out) const;
    bool readFrom(juce::MemoryInputStream& in);
};

/** Host to processor: for each project channel, the output it plays on. Answered by CmdReply. */
struct ChannelMapping
{
    std::vector<std::int32_t> channels;

    static const char* eventTypeName() { return "velumo::ChannelMapping"; }
    void writeTo(juce::MemoryOutputStream& out) const;
    bool readFrom(juce::MemoryInputStream& in);
};

/** Host to processor: samples to play on the listed outputs. Answered by CmdReply. The samples are
    referenced, not copied: they must outlive the send. */
struct PlayStimuli
{
    const float* samples = nullptr;
    std::int32_t numSamples = 0;
    std::vector<std::int32_t> channels;

    static const char* eventTypeName() { return "velumo::PlayStimuli"; }
    void writeTo(juce::MemoryOutputStream& out) const;
};

/** Host to processor: stop the stimulus. Answered by CmdReply. */
struct StopStimuli
{
    static const char* eventTypeName() { return "velumo::StopStimuli"; }
    void writeTo(juce::MemoryOutputStream&) const {}
    bool readFrom(juce::MemoryInputStream&) { return true; }
};

/** Host to processor: is a stimulus playing? Answered by CmdReply (value: playing). */
struct QueryStimuliPlaying
{
    static const char* eventTypeName() { return "velumo::QueryStimuliPlaying"; }
    void writeTo(juce::MemoryOutputStream&) const {}
    bool readFrom(juce::MemoryInputStream&) { return true; }
};

/** Both ways: the attenuation of one output in dB. From the host answered by CmdReply. */
struct ChannelAttenuation
{
    std::int32_t channel = 0;
    float attenuation = 0.0f;

    static const char* eventTypeName() { return "velumo::ChannelAttenuation"; }
    void writeTo(juce::MemoryOutputStream& out) const;
    bool readFrom(juce::MemoryInputStream& in);
};

/** Host to processor: asks for the ChannelAttenuation of one output. */
struct QueryChannelAttenuation
{
    std::int32_t channel = 0;

    static const char* eventTypeName() { return "velumo::QueryChannelAttenuation"; }
    void writeTo(juce::MemoryOutputStream& out) const { out.writeInt(channel); }
};

/** Processor to host: the outcome of a command (true: done). */
struct CmdReply
{
    bool value = false;

    static const char* eventTypeName() { return "velumo::CmdReply"; }
    void writeTo(juce::MemoryOutputStream& out) const { out.writeBool(value); }
    bool readFrom(juce::MemoryInputStream& in);
};

/** Host to processor: whether the host made this processor its current device. Not answered. */
struct HostSelection
{
    bool selected = false;

    static const char* eventTypeName() { return "velumo::HostSelection"; }
    void writeTo(juce::MemoryOutputStream& out) const { out.writeBool(selected); }
};

} // namespace velumo
