/*
 * Adapts the templated block build to the topology interface. createMemoryBlock checks its
 * pointers, then hands the source, the settings, a sweep maker and a record-filling callback to
 * createDualRateBlock, which calls back into the virtual createFilterBlock for each channel it
 * accepts. Standard exceptions from that path become a failed result. The tap count and the
 * latency are separate calculations that build nothing.
 */
#include "DualRateHandlers.h"

#include "DualRateDesign.h"
#include "SignalKernels.h"

namespace ovrin::topology
{

namespace
{
/** The dumps' test sweep: 3 fs samples from 10 Hz to fs/2 at a gain of 0.25, then fs/2 of silence. */
Eigen_DSP::FloatArray diagnosticSweep(uint32_t fs)
{
    // Each row is a frequency and its gain; equal gains make the level flat. At 48000 Hz the call
    // below asks for 144000 samples up to 24000 Hz, then 24000 of silence.
    Eigen_DSP::GainCurve gains(2, 2);
    gains << 10.0f, 0.25f, 10000.0f, 0.25f;
    return Eigen_DSP::generateLogSweep(3 * fs, fs / 2.0, fs, fs / 2, gains);
}
} // namespace

template <typename SFilterBlock, typename SFilter>
juce::Result OVFIRHandler<SFilterBlock, SFilter>::createMemoryBlock(const IFIRSource* source,
                                                                    const juce::StringPairArray& parameters,
                                                                    unsigned sampleRate,
                                                                    juce::MemoryBlock* block,
                                                                    const juce::PropertySet& settings)
{
    if (source == nullptr || block == nullptr)
        return juce::Result::fail("OVFIR: No filter source or block");
    // Failures of the source (or of memory) become the result, like the other handlers'.
    try
    {
        // The callback makes a virtual call, so a derived handler's override fills the records;
        // naming fillFilterBlock here would bypass it.
        return createDualRateBlock<SFilterBlock>(
            *source, parameters, sampleRate, *block, settings, diagnosticSweep,
            [this](SFilterBlock& record, const Eigen_DSP::FloatArray& high, const Eigen_DSP::FloatArray& low,
                   int highRateDelay, int physicalIndex, float attenuation)
            { createFilterBlock(record, high, low, highRateDelay, physicalIndex, attenuation); });
    }
    catch (const std::exception& error)
    {
        // A std::bad_alloc from the split also ends here, so the caller gets a failed result
        // instead of an exception.
        return juce::Result::fail(juce::String::fromUTF8(error.what()));
    }
}

template <typename SFilterBlock, typename SFilter>
int OVFIRHandler<SFilterBlock, SFilter>::numOfFIRtapsNeeded(const juce::StringPairArray&, unsigned sampleRate)
{
    // Integer division rounds down: 44100 gives 22050, and 11025 gives 5512.
    return static_cast<int>(sampleRate / 2);
}

template <typename SFilterBlock, typename SFilter>
float OVFIRHandler<SFilterBlock, SFilter>::latencyInMilliseconds(const juce::StringPairArray& parameters,
                                                                 unsigned sampleRate) const
{
    return dualRateLatencyMs(parameters, sampleRate);
}

template <typename SFilterBlock, typename SFilter>
void OVFIRHandler<SFilterBlock, SFilter>::createFilterBlock(SFilterBlock& record,
                                                            const Eigen_DSP::FloatArray& high,
                                                            const Eigen_DSP::FloatArray& low,
                                                            int highRateDelay, int physicalIndex,
                                                            float attenuation)
{
    // The record refers to high and low instead of owning them, so both arrays must outlive it and
    // stay in place; createDualRateBlock reserves its splits vector up front, which keeps them
    // from moving.
    fillFilterBlock(record, high, low, highRateDelay, physicalIndex, attenuation);
}

void OVFIR2Handler::createFilterBlock(DFIIR2::SFilterBlock& record, const Eigen_DSP::FloatArray& high,
                                      const Eigen_DSP::FloatArray& low, int highRateDelay, int physicalIndex,
                                      float attenuation)
{
    fillFilterBlock(record, high, low, highRateDelay, physicalIndex, attenuation); // extra gains 0 dB
}

// The member bodies are visible only in this source file, so a new record type needs its own
// instantiation here.
template class OVFIRHandler<DFIIR::SFilterBlock, DFIIR::SFilter>;
template class OVFIRHandler<DFIIR2::SFilterBlock, DFIIR2::SFilter>;

} // namespace ovrin::topology
