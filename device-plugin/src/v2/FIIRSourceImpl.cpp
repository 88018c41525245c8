/*
 * Answers a topology's questions about a filter set, channel by channel, reading the set through a
 * pointer, so the set must outlive this object. The plain getters share one bounds-checked lookup
 * and return a fallback for an unknown channel, whereas asking for FIIR coefficients throws.
 * Full-rate responses are computed on first request and kept here, outside the set.
 */
#include "FIIRSourceImpl.h"

#include "FilterSourceLog.h"

#include "WireValues.h"

#include <climits>
#include <stdexcept>
#include <string>

namespace ovrinio::v2
{

FIIRSourceImpl::FIIRSourceImpl(FilterSetsImpl& s) : set(&s) {}

const FilterImpl* FIIRSourceImpl::filterOf(unsigned channel) const
{
    // Null covers both an index past the end and an empty slot, so callers need a single check.
    return channel < set->filters.size() ? set->filters[channel].get() : nullptr;
}

const Eigen_DSP::FloatArray& FIIRSourceImpl::getFIRForChannel(unsigned channel, unsigned rate) const
{
    // The device chooses the rates: what it asks for beyond the set's own must not stay in the set.
    const auto key = std::make_pair(channel, rate);
    if (const auto found = responses.find(key); found != responses.end())
        return found->second;
    // Returns a reference to the stored entry, not to the temporary. Later calls with the same
    // channel and rate get this result without asking the set again.
    return responses.emplace(key, set->transientFullRateFIR(rate, channel)).first->second;
}

unsigned FIIRSourceImpl::getPhysicalChannelIndex(unsigned channel) const
{
    const auto* filter = filterOf(channel);
    // A negative index means no output. Without the test, -2 would turn into 4294967294 and pass
    // for a real one.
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
    // A missing channel and a null name both give an empty string.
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

ovrin::topology::FIIRCoefficients FIIRSourceImpl::getFIIRForChannel(unsigned channel, unsigned rate) const
{
    const auto* filter = filterOf(channel);
    if (filter == nullptr)
        throw std::out_of_range("the filter set has no channel " + std::to_string(channel));
    const auto entry = filter->coeffs.find({rate, false});
    // Empty taps count as no filter, but empty sections are accepted and passed on.
    if (entry == filter->coeffs.end() || entry->second.taps.empty())
        throw std::runtime_error("the filter set has no FIIR filter for " + std::string(filter->name()) +
                                 " at " + std::to_string(rate) + " Hz");
    ovrin::topology::FIIRCoefficients result;
    const auto& stored = entry->second;
    // Map only views the stored taps, without allocating an array of its own.
    result.taps = Eigen_DSP::FloatArray::Map(stored.taps.data(), Eigen::Index(stored.taps.size()));
    result.sections.assign(stored.sections.begin(), stored.sections.end());
    return result;
}

} // namespace ovrinio::v2
