#pragma once

#include "EigenDsp.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace ovrin::topology
{

using FIIRCoefficients = Eigen_DSP::FIIRCoefficients;

/** Progress of a filter conversion: a fraction from 0 to 1 and a text; false asks to stop where the
    caller can stop. */
using ProgressFunction = std::function<bool(float fraction, const juce::String& text)>;

/** Per-channel filter data as the topology handlers and the endpoint download read it, without
    knowing the filter-set model. Channels are numbered 0 to noOfChannels() - 1 in the order the
    download chose. The operation order is fixed. */
class IFIRSource
{
public:
    enum LogLevel
    {
        Trace = 0,
        Debug = 1,
        Info = 2,
        Warning = 3,
        Error = 4,
    };

    virtual ~IFIRSource() = default;

    /** The channel's full-rate impulse response (one second at the rate); owned by the source and
        unchanged while it exists. A source serving one rate ignores sampleRate. May be empty. */
    virtual const Eigen_DSP::FloatArray& getFIRForChannel(unsigned channel, unsigned sampleRate) const = 0;
    /** Maximum gain in dB (0 beyond the set's channels). */
    virtual double getMaxGain(unsigned channel) const = 0;
    /** Delay in ms. */
    virtual float getDelay(unsigned channel) const = 0;
    /** Gain in dB. */
    virtual float getGain(unsigned channel) const = 0;
    /** The device output the channel is loaded into. */
    virtual unsigned getPhysicalChannelIndex(unsigned channel) const = 0;
    virtual juce::String getChannelName(unsigned channel) const = 0;
    virtual unsigned noOfChannels() const = 0;
    /** Writes a line to the plug-in log. */
    virtual void log(LogLevel level, const juce::String& text) const = 0;
};

/** A source that also offers ready FIIR coefficients. */
class IFIIRSource : public IFIRSource
{
public:
    /** The channel's FIIR at the rate; empty when it has none. */
    virtual FIIRCoefficients getFIIRForChannel(unsigned channel, unsigned sampleRate) const = 0;
};

/** Turns a filter source into the data block of one device topology for one sample rate. A handler
    is used for one block at a time on its caller's thread. The operation order is fixed. */
class ITopology
{
public:
    virtual ~ITopology() = default;

    /** Fills block with the data of all channels of source at sampleRate; settings are the plug-in
        settings. Failures come back as the result, with the block unchanged. */
    virtual juce::Result createMemoryBlock(const IFIRSource* source, const juce::StringPairArray& parameters,
                                           unsigned sampleRate, juce::MemoryBlock* block,
                                           const juce::PropertySet& settings) = 0;
    /** How many FIR samples the handler needs from the source. */
    virtual int numOfFIRtapsNeeded(const juce::StringPairArray& parameters, unsigned sampleRate) = 0;
    /** Extra latency of the topology in ms. */
    virtual float latencyInMilliseconds(const juce::StringPairArray& parameters,
                                        unsigned sampleRate) const = 0;
};

} // namespace ovrin::topology
