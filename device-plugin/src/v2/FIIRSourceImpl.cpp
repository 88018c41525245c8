#include "FIIRSourceImpl.h"

#include "FilterSourceLog.h"

#include "WireValues.h"

#include <climits>
#include <stdexcept>

namespace ovrinio::v2
{

FIIRSourceImpl::FIIRSourceImpl(FilterSetsImpl& s) : set(&s) {}

const FilterImpl* FIIRSourceImpl::filterOf(unsigned channel) const
{
    return channel < set->filters.size() ? set->filters[channel].get() : nullptr;
}

const Eigen_DSP::FloatArray& FIIRSourceImpl::getFIRForChannel(unsigned channel, unsigned rate) const
{
    // The device chooses the rates: what it asks for beyond the set's own must not stay in the set.
    const auto key = std::make_pair(channel, rate);
    if (const auto found = responses.find(key); found != responses.end())
        return found->second;
    return responses.emplace(key, set->transientFullRateFIR(rate, channel)).first->second;
}

unsigned FIIRSourceImpl::getPhysicalChannelIndex(unsigned channel) const
{
    const auto* filter = filterOf(channel);
    return filter != nullptr && filter->channelIndex >= 0 ? unsigned(filter->channelIndex) : UINT_MAX;
}

double FIIRSourceImpl::getMaxGain(unsigned channel) const
{
    const auto* filter = filterOf(channel);
    return filter != nullptr ? wireValue(double(filter->maxFilterGain)) : 0.0;
}

float FIIRSourceImpl::getDelay(unsigned channel) const
{
    const auto* filter = filterOf(channel);
    return filter != nullptr ? wireValue(filter->getDelay()) : 0.0f;
}

float FIIRSourceImpl::getGain(unsigned channel) const
{
    const auto* filter = filterOf(channel);
    return filter != nullptr ? wireValue(filter->getGain()) : 0.0f;
}

juce::String FIIRSourceImpl::getChannelName(unsigned channel) const
{
    const auto* filter = filterOf(channel);
    const char* text = filter != nullptr ? filter->name() : nullptr;
    return text != nullptr ? juce::String::fromUTF8(text) : juce::String();
}

unsigned FIIRSourceImpl::noOfChannels() const
{
    return unsigned(set->filters.size());
}

void FIIRSourceImpl::log(LogLevel level, const juce::String& text) const
{
    logFilterSourceLine(level, text);
}

ovrin::topology::FIIRCoefficients FIIRSourceImpl::getFIIRForChannel(unsigned, unsigned) const
{
    throw std::logic_error("Not implemented!!");
}

} // namespace ovrinio::v2
