#pragma once

#include "FilterSetsImpl.h"
#include "TopologyInterfaces.h"

namespace ovrinio::v2
{

/** Presents one loaded filter set to the endpoint download. Source channel i is the i-th filter of
    the set and goes to the device's cell i. Gains, delays and maximum gains are handed on with a
    negative zero made positive, as the download copies them into message fields. Lives on the
    stack of the download that builds it; only reads the set. */
class FIIRSourceImpl : public ovrin::topology::IFIIRSource
{
public:
    explicit FIIRSourceImpl(FilterSetsImpl& set);

    /** The set's full-rate response at rate. Throws std::out_of_range for a channel beyond the set
        or a rate the set cannot serve. */
    const Eigen_DSP::FloatArray& getFIRForChannel(unsigned channel, unsigned rate) const override;
    /** 0 for a channel beyond the set. */
    double getMaxGain(unsigned channel) const override;
    float getDelay(unsigned channel) const override;
    float getGain(unsigned channel) const override;
    unsigned getPhysicalChannelIndex(unsigned channel) const override { return channel; }
    juce::String getChannelName(unsigned channel) const override;
    unsigned noOfChannels() const override;
    void log(LogLevel level, const juce::String& text) const override;
    /** Ready-made FIIR coefficients are not offered to endpoint devices: always throws
        std::logic_error "Not implemented!!". */
    ovrin::topology::FIIRCoefficients getFIIRForChannel(unsigned channel, unsigned rate) const override;

private:
    const FilterImpl* filterOf(unsigned channel) const;

    FilterSetsImpl* set;
};

} // namespace ovrinio::v2
