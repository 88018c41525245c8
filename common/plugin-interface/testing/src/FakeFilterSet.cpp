/*
 * Builds a filter set from a script and hands out its filters as plain pointers while the set
 * keeps owning them. Gain and delay calls on a filter ignore their arguments and answer
 * Result_kNotImplemented.
 */
#include <velumo_io/testing/FakeFilterSet.h>

namespace velumo_io::testing
{

EResult FakeFilter::getGainRange(float*, float*) const
{
    return Result_kNotImplemented;
}

EResult FakeFilter::setGain(float)
{
    return Result_kNotImplemented;
}

EResult FakeFilter::getMaximumDelay(float*) const
{
    return Result_kNotImplemented;
}

EResult FakeFilter::setDelay(float)
{
    return Result_kNotImplemented;
}

FakeFilterSet::FakeFilterSet(const FakeFilterSetScript& script)
    : name_(script.name), description_(script.description)
{
    for (const FakeFilterScript& filter : script.filters)
        filters_.push_back(std::make_unique<FakeFilter>(filter));
}

// A null out-argument or an index at or past the end answers false before anything is written, so
// the caller's pointer keeps its value.
bool FakeFilterSet::enumFilters(unsigned int index, Filter** filter) const
{
    if (filter == nullptr || index >= filters_.size())
        return false;
    *filter = filters_[index].get();
    return true;
}

std::vector<unsigned int> FakeFilterSet::channels() const
{
    std::vector<unsigned int> result;
    for (const auto& filter : filters_)
        result.push_back(filter->getChannelIndex());
    return result;
}

} // namespace velumo_io::testing
