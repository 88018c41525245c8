#include "FIIRSourceImpl.h"

#include "WireValues.h"
#include "log/PluginLog.h"

#include <log4cplus/loggingmacros.h>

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
    return set->getFullRateFIR(rate, channel);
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
    auto logger = pluginLogger();
    const auto line = text.toStdString();
    switch (level)
    {
    case Trace:
        LOG4CPLUS_TRACE(logger, line);
        break;
    case Debug:
        LOG4CPLUS_DEBUG(logger, line);
        break;
    case Info:
        LOG4CPLUS_INFO(logger, line);
        break;
    case Warning:
        LOG4CPLUS_WARN(logger, line);
        break;
    case Error:
        LOG4CPLUS_ERROR(logger, line);
        break;
    default:
        break;
    }
}

ovrin::topology::FIIRCoefficients FIIRSourceImpl::getFIIRForChannel(unsigned, unsigned) const
{
    throw std::logic_error("Not implemented!!");
}

} // namespace ovrinio::v2
