#pragma once

#include "FilterSetsImpl.h"
#include "TopologyInterfaces.h"

#include <map>
#include <utility>

namespace ovrinio::v2
{

/** Presents one loaded filter set to the endpoint download. Source channel i is the i-th filter of
    the set and goes to the device's cell of that filter's channel index ("Number" - 1). Gains,
    delays and maximum gains are handed on with a negative zero made positive, as the download
    copies them into message fields. Lives on the stack of the download that builds it, on its
    thread; reads the set and adds to its cache only the responses of the set's own rates. */
class FIIRSourceImpl : public ovrin::topology::IFIIRSource
{
public:
    explicit FIIRSourceImpl(FilterSetsImpl& set);

    /** The set's full-rate response at rate. A rate the device asks for that the set lacks is
        resampled into this source, not into the set's cache; each channel and rate is made once and
        stays valid and unchanged while the source exists. Throws std::out_of_range for a channel
        beyond the set or a rate the set cannot serve. */
    const Eigen_DSP::FloatArray& getFIRForChannel(unsigned channel, unsigned rate) const override;
    /** 0 for a channel beyond the set. */
    double getMaxGain(unsigned channel) const override;
    float getDelay(unsigned channel) const override;
    float getGain(unsigned channel) const override;
    /** The filter's channel index; UINT_MAX for a filter without a channel number or beyond the set. */
    unsigned getPhysicalChannelIndex(unsigned channel) const override;
    juce::String getChannelName(unsigned channel) const override;
    unsigned noOfChannels() const override;
    void log(LogLevel level, const juce::String& text) const override;
    /** The FIIR coefficients the set stores for the channel at rate, unchanged. Throws
        std::out_of_range for a channel beyond the set and std::runtime_error naming the filter and
        the rate when the set has none there. */
    ovrin::topology::FIIRCoefficients getFIIRForChannel(unsigned channel, unsigned rate) const override;

private:
    const FilterImpl* filterOf(unsigned channel) const;

    FilterSetsImpl* set;
    /** Every response handed out, by channel and rate (map nodes do not move). */
    mutable std::map<std::pair<unsigned, unsigned>, Eigen_DSP::FloatArray> responses;
};

} // namespace ovrinio::v2
