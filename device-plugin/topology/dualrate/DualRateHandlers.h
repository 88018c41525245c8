#pragma once

#include "DualRateBlock.h"
#include "TopologyInterfaces.h"

namespace ovrin::topology
{

/** Handler of a dual-rate device topology: turns a filter source into the data block of one sample
    rate, with a high-rate and an fs/16 branch per channel (records SFilterBlock, descriptors
    SFilter). Used for one block at a time on its caller's thread; keeps nothing between calls. */
template <typename SFilterBlock, typename SFilter> class OVFIRHandler : public ITopology
{
public:
    /** progress is kept for the registry's sake; building a block reports nothing. */
    explicit OVFIRHandler(ProgressFunction progress) : progress_(std::move(progress)) {}
    ~OVFIRHandler() override = default;

    /** Builds the block from the "NbrOfFIRTaps" parameter, the plug-in settings "MaxFilterAttenuation"
        and "BlobPath", and the source's channels. On failure (a source that throws and memory
        exhaustion included) block is unchanged and the result says why; nothing is thrown. */
    juce::Result createMemoryBlock(const IFIRSource* source, const juce::StringPairArray& parameters,
                                   unsigned sampleRate, juce::MemoryBlock* block,
                                   const juce::PropertySet& settings) override;
    /** Half the sample rate; the parameters are not read. */
    int numOfFIRtapsNeeded(const juce::StringPairArray& parameters, unsigned sampleRate) override;
    /** The "latency" parameter in samples over the rate, or 256 samples without it. */
    float latencyInMilliseconds(const juce::StringPairArray& parameters, unsigned sampleRate) const override;

    /** Fills one channel's record (tap references stay valid while the arrays live). */
    virtual void createFilterBlock(SFilterBlock& record, const Eigen_DSP::FloatArray& high,
                                   const Eigen_DSP::FloatArray& low, int highRateDelay, int physicalIndex,
                                   float attenuation);

private:
    ProgressFunction progress_;
};

/** The second dual-rate block form: 12-word descriptors with four extra gains, cell ids times 13. */
class OVFIR2Handler : public OVFIRHandler<DFIIR2::SFilterBlock, DFIIR2::SFilter>
{
public:
    using OVFIRHandler::OVFIRHandler;

    void createFilterBlock(DFIIR2::SFilterBlock& record, const Eigen_DSP::FloatArray& high,
                           const Eigen_DSP::FloatArray& low, int highRateDelay, int physicalIndex,
                           float attenuation) override;
};

extern template class OVFIRHandler<DFIIR::SFilterBlock, DFIIR::SFilter>;
extern template class OVFIRHandler<DFIIR2::SFilterBlock, DFIIR2::SFilter>;

} // namespace ovrin::topology
