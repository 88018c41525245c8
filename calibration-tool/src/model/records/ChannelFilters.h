#pragma once

#include "dsp/toolbox/ToolboxTypes.h"

#include <fiir/FiirFilter.h>

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace ovrin
{
using FiirFilterState = FIIR_FILTER_tag;

/** The filters of one channel at one sample rate. Owns its vectors and its two FIIR objects. */
class FiltersForSampleRate : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<FiltersForSampleRate>;

    explicit FiltersForSampleRate(uint32_t rate = 0) : sr(rate) {}
    ~FiltersForSampleRate() override;

    /** Releases the mixed-phase FIIR object and stores the given one (its reference passes here);
        the remark of the earlier one goes with it. */
    void replaceMixedPhaseFIIR(FiirFilterState* filter);
    /** The same for the minimum-phase FIIR object. */
    void replaceMinPhaseFIIR(FiirFilterState* filter);

    uint32_t sr;
    ovrintoolbox::Vector<float> timeCorrFIR;
    ovrintoolbox::Vector<float> mixedPhaseFIR;
    ovrintoolbox::Vector<float> minPhaseFIR;
    FiirFilterState* mixedPhaseFIIR = nullptr; // owned, released with fiirRelease
    FiirFilterState* minPhaseFIIR = nullptr;   // owned, released with fiirRelease
    ovrintoolbox::Vector<float> mixedPhaseFIIRImpResponse;
    ovrintoolbox::Vector<float> mixedPhaseFIIRSpectrum;

    /** How far a stored FIIR conversion departs from its FIR where it departs more than a conversion
        on a device with sections to spare would: as close as the device's sections and taps allow. */
    struct FiirConversionRemark
    {
        double departureDb = 0.0;
        double atHz = 0.0;
        int sections = 0;
        int taps = 0;
    };
    std::optional<FiirConversionRemark> mixedPhaseFIIRRemark;
    std::optional<FiirConversionRemark> minPhaseFIIRRemark;

    JUCE_DECLARE_NON_COPYABLE(FiltersForSampleRate)
};

/** The designed filters of one channel, one FiltersForSampleRate per rate. Reference counted and
    shared: each DSP job changes the record of its own channel without the document's lock. Every
    setter first creates the rate's record when there is none. */
class ChannelFilters : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<ChannelFilters>;

    ChannelFilters() = default;
    ~ChannelFilters() override = default;

    /** The rate's record, created when missing. */
    FiltersForSampleRate& forRate(uint32_t rate);

    /** Copies the taps; null empties the vector. */
    void setTimeCorrFIR(uint32_t rate, const ovrintoolbox::Vector<float>* taps);
    /** Takes ownership of the otb_alloc block. */
    void setMixedPhaseFIR(uint32_t rate, float* data, int32_t count);
    /** Copies the taps; null empties the vector. */
    void setMinPhaseFIR(uint32_t rate, const ovrintoolbox::Vector<float>* taps);
    /** Releases the old object and stores the new one; its reference passes here. */
    void setMixedPhaseFIIR(uint32_t rate, FiirFilterState* filter);
    void setMinPhaseFIIR(uint32_t rate, FiirFilterState* filter);
    /** Takes ownership of both otb_alloc blocks. */
    void setMixedPhaseFIIRResponse(uint32_t rate, float* spectrum, int32_t spectrumCount, float* impulse,
                                   int32_t impulseCount);
    /** The rates present, ascending. */
    std::vector<uint32_t> getSampleRates() const;

    bool valid = false;
    std::map<uint32_t, FiltersForSampleRate::Ptr> filters;
    ovrintoolbox::SingleChannelServerComputationInputData serverInputData;

    JUCE_DECLARE_NON_COPYABLE(ChannelFilters)
};
} // namespace ovrin
