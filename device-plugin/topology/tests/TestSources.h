/*
 * Gives topology code its filter data in tests through the same interfaces it normally reads. Two
 * of the sources return what they were constructed with and ignore the rate, while the third
 * passes requests on to a parsed set, where the rate decides the answer. Responses are returned by
 * reference into the source or the set, so those must outlive their use. A channel past the end
 * throws std::out_of_range.
 */
#pragma once

#include "FilterSetsImpl.h"
#include "TopologyInterfaces.h"

#include <stdexcept>
#include <vector>

/** Filter sources for the tests: plain responses and ready FIIRs per channel, or a parsed filter
    set served at any rate. */
namespace test_sources
{

// The stored response is returned whatever rate is asked, so the test must supply data that suits
// its rate. Gain and delay are zero and each channel maps to itself.
class FirSource : public ovrin::topology::IFIRSource
{
public:
    explicit FirSource(std::vector<Eigen_DSP::FloatArray> responses) : responses_(std::move(responses)) {}

    const Eigen_DSP::FloatArray& getFIRForChannel(unsigned channel, unsigned) const override
    {
        // The vector is not changed after construction, so the reference stays valid as long as
        // the source lives.
        return responses_.at(channel);
    }
    double getMaxGain(unsigned) const override { return 0.0; }
    float getDelay(unsigned) const override { return 0.0f; }
    float getGain(unsigned) const override { return 0.0f; }
    unsigned getPhysicalChannelIndex(unsigned channel) const override { return channel; }
    juce::String getChannelName(unsigned channel) const override
    {
        return "Channel " + juce::String(channel);
    }
    unsigned noOfChannels() const override { return static_cast<unsigned>(responses_.size()); }
    void log(LogLevel, const juce::String&) const override {}

private:
    std::vector<Eigen_DSP::FloatArray> responses_;
};

class FiirSource : public ovrin::topology::IFIIRSource
{
public:
    explicit FiirSource(std::vector<ovrin::topology::FIIRCoefficients> fiirs) : fiirs_(std::move(fiirs)) {}

    const Eigen_DSP::FloatArray& getFIRForChannel(unsigned channel, unsigned) const override
    {
        // Only the taps, without the effect of the sections; a caller that needs the complete
        // filter has to use getFIIRForChannel.
        return fiirs_.at(channel).taps;
    }
    double getMaxGain(unsigned) const override { return 0.0; }
    float getDelay(unsigned) const override { return 0.0f; }
    float getGain(unsigned) const override { return 0.0f; }
    unsigned getPhysicalChannelIndex(unsigned channel) const override { return channel; }
    juce::String getChannelName(unsigned) const override { return {}; }
    unsigned noOfChannels() const override { return static_cast<unsigned>(fiirs_.size()); }
    void log(LogLevel, const juce::String&) const override {}
    ovrin::topology::FIIRCoefficients getFIIRForChannel(unsigned channel, unsigned) const override
    {
        return fiirs_.at(channel);
    }

private:
    std::vector<ovrin::topology::FIIRCoefficients> fiirs_;
};

/** A parsed filter set at whatever rate is asked: its own coefficients for FIIR data, its full-rate
    responses for FIR data. */
class SetSource : public ovrin::topology::IFIIRSource
{
public:
    // Keeps a reference and takes no ownership, so the set has to outlive this source.
    explicit SetSource(FilterSetsImpl& set) : set_(set) {}

    const Eigen_DSP::FloatArray& getFIRForChannel(unsigned channel, unsigned rate) const override
    {
        // The set takes the rate first and the channel second, the reverse of this interface. Both
        // are unsigned, so a swap would still compile.
        return set_.getFullRateFIR(rate, channel);
    }
    double getMaxGain(unsigned channel) const override { return filter(channel).maxFilterGain; }
    float getDelay(unsigned channel) const override { return filter(channel).delay; }
    float getGain(unsigned channel) const override { return filter(channel).gain; }
    // The channel is a position in the set, while the result is the index held by the filter,
    // which two filters may share.
    unsigned getPhysicalChannelIndex(unsigned channel) const override
    {
        return filter(channel).getChannelIndex();
    }
    juce::String getChannelName(unsigned channel) const override { return filter(channel).name(); }
    unsigned noOfChannels() const override { return static_cast<unsigned>(set_.filters.size()); }
    void log(LogLevel, const juce::String&) const override {}
    ovrin::topology::FIIRCoefficients getFIIRForChannel(unsigned channel, unsigned rate) const override
    {
        ovrin::topology::FIIRCoefficients fiir;
        // Only an exact rate matches. With sets at 48000 and 96000 Hz, a request for 44100 Hz
        // returns default coefficients here, although getFIRForChannel answers it with a resampled
        // response.
        const auto found = filter(channel).coeffs.find({rate, false});
        if (found == filter(channel).coeffs.end())
            return fiir;
        // The map only views the stored vector; the assignment copies the values, so the result
        // does not depend on the set afterwards.
        fiir.taps = Eigen::Map<const Eigen_DSP::FloatArray>(
            found->second.taps.data(), static_cast<Eigen::Index>(found->second.taps.size()));
        fiir.sections = found->second.sections;
        return fiir;
    }

private:
    const FilterImpl& filter(unsigned channel) const { return *set_.filters.at(channel); }
    // Not const, so that the const getters can still ask the set for a response it has to compute
    // and keep first.
    FilterSetsImpl& set_;
};

} // namespace test_sources
