#pragma once

#include "FilterSetsImpl.h"
#include "TopologyInterfaces.h"

#include <cstdint>
#include <vector>

namespace ovrinio::v1
{

/** One channel of a download: which filter of the set goes to which device output. */
struct SourceChannel
{
    unsigned filter = 0;        ///< position of the filter in the set
    std::uint32_t physical = 0; ///< the device output it is loaded into
};

/** Presents the filters of one loaded set at one sample rate to the topology handlers. Source
    channel k is the k-th entry of the channel list: the filter it names and that filter's device
    output, so every filter lands on its own channel whatever its position in the set. Lives on
    the stack of the download that builds it; only reads the set. */
class FIIRSourceImpl : public ovrin::topology::IFIIRSource
{
public:
    FIIRSourceImpl(FilterSetsImpl& set, std::vector<SourceChannel> channels, std::uint32_t sampleRate);

    /** The set's full-rate response at the source's rate; the rate argument is ignored. */
    const Eigen_DSP::FloatArray& getFIRForChannel(unsigned channel, unsigned sampleRate) const override;
    double getMaxGain(unsigned channel) const override;
    float getDelay(unsigned channel) const override;
    float getGain(unsigned channel) const override;
    unsigned getPhysicalChannelIndex(unsigned channel) const override;
    juce::String getChannelName(unsigned channel) const override;
    unsigned noOfChannels() const override { return unsigned(channels.size()); }
    void log(LogLevel level, const juce::String& text) const override;
    /** The coefficients the set stores at the source's rate, unchanged; empty without any. */
    ovrin::topology::FIIRCoefficients getFIIRForChannel(unsigned channel, unsigned sampleRate) const override;

private:
    const FilterImpl* filterOf(unsigned channel) const;

    FilterSetsImpl* set;
    std::vector<SourceChannel> channels;
    std::uint32_t sampleRate;
};

} // namespace ovrinio::v1
