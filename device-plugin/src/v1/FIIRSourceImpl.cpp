/*
 * Answers the topology handlers' per-channel questions by translating a source channel into a
 * filter position and looking that filter up in the set. The single-value getters and the
 * coefficient lookup go through one bounds-checked helper, so a bad channel yields a neutral value
 * instead of an error. The set is held by pointer and must outlive the source.
 */
#include "FIIRSourceImpl.h"

#include "FilterSourceLog.h"

namespace ovrinio::v1
{

FIIRSourceImpl::FIIRSourceImpl(FilterSetsImpl& s, std::vector<SourceChannel> c, std::uint32_t rate)
    : set(&s), channels(std::move(c)), sampleRate(rate)
{
}

// Checks two ranges, the channel list and then the set's filters, since an entry may name a
// position the set doesn't have. Callers must handle nullptr.
const FilterImpl* FIIRSourceImpl::filterOf(unsigned channel) const
{
    if (channel >= channels.size() || channels[channel].filter >= set->filters.size())
        return nullptr;
    return set->filters[channels[channel].filter].get();
}

const Eigen_DSP::FloatArray& FIIRSourceImpl::getFIRForChannel(unsigned channel, unsigned) const
{
    // The method returns a reference, so the empty answer needs static storage to outlive the
    // call.
    static const Eigen_DSP::FloatArray none;
    if (channel >= channels.size())
        return none;
    return set->getFullRateFIR(sampleRate, channels[channel].filter);
}

double FIIRSourceImpl::getMaxGain(unsigned channel) const
{
    const auto* filter = filterOf(channel);
    return filter != nullptr ? double(filter->maxFilterGain) : 0.0;
}

float FIIRSourceImpl::getDelay(unsigned channel) const
{
    const auto* filter = filterOf(channel);
    return filter != nullptr ? filter->getDelay() : 0.0f;
}

float FIIRSourceImpl::getGain(unsigned channel) const
{
    const auto* filter = filterOf(channel);
    return filter != nullptr ? filter->getGain() : 0.0f;
}

// The fallback 0 is also a valid output index, so callers should stay below noOfChannels().
unsigned FIIRSourceImpl::getPhysicalChannelIndex(unsigned channel) const
{
    return channel < channels.size() ? channels[channel].physical : 0u;
}

juce::String FIIRSourceImpl::getChannelName(unsigned channel) const
{
    const auto* filter = filterOf(channel);
    const char* text = filter != nullptr ? filter->name() : nullptr;
    return text != nullptr ? juce::String::fromUTF8(text) : juce::String();
}

void FIIRSourceImpl::log(LogLevel level, const juce::String& text) const
{
    logFilterSourceLine(level, text);
}

ovrin::topology::FIIRCoefficients FIIRSourceImpl::getFIIRForChannel(unsigned channel, unsigned) const
{
    ovrin::topology::FIIRCoefficients result;
    const auto* filter = filterOf(channel);
    if (filter == nullptr)
        return result;
    // The rate must match a stored key exactly; there is no resampling or nearest match, and a
    // miss returns empty coefficients.
    const auto entry = filter->coeffs.find({sampleRate, false});
    if (entry == filter->coeffs.end())
        return result;
    const auto& stored = entry->second;
    result.taps = Eigen_DSP::FloatArray::Map(stored.taps.data(), Eigen::Index(stored.taps.size()));
    result.sections.assign(stored.sections.begin(), stored.sections.end());
    return result;
}

} // namespace ovrinio::v1
