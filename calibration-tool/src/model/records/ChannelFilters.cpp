/*
 * Manages the lifetime of a channel's averaged results and of its filters per sample rate. The
 * setters of ChannelFilters go through forRate, which supplies the record, and then either copy
 * the data, adopt a block or hand over a filter reference. The destructors give back what the
 * records own.
 */
#include "model/records/ChannelFilters.h"

#include "dsp/toolbox/ToolboxVector.h"
#include "model/records/ChannelData.h"

namespace ovrin
{
using ovrintoolbox::adoptVector;
using ovrintoolbox::assignVector;
using ovrintoolbox::releaseVector;

ChannelData::~ChannelData()
{
    releaseVector(avgImpResp);
    releaseVector(avgSpectrum);
    releaseVector(avgQVImpResp);
    releaseVector(avgQVSpectrum);
}

FiltersForSampleRate::~FiltersForSampleRate()
{
    // Storing null releases the held filter through the same path as a replacement.
    replaceMixedPhaseFIIR(nullptr);
    replaceMinPhaseFIIR(nullptr);
    releaseVector(timeCorrFIR);
    releaseVector(mixedPhaseFIR);
    releaseVector(minPhaseFIR);
    releaseVector(mixedPhaseFIIRImpResponse);
    releaseVector(mixedPhaseFIIRSpectrum);
}

void FiltersForSampleRate::replaceMixedPhaseFIIR(FiirFilterState* filter)
{
    // Storing the pointer already held must not release it, or the member would dangle.
    if (mixedPhaseFIIR != nullptr && mixedPhaseFIIR != filter)
        fiirRelease(mixedPhaseFIIR);
    mixedPhaseFIIR = filter;
    // The remark is cleared even when the same filter is stored again, so a new remark has to be
    // set after this call.
    mixedPhaseFIIRRemark.reset();
}

void FiltersForSampleRate::replaceMinPhaseFIIR(FiirFilterState* filter)
{
    if (minPhaseFIIR != nullptr && minPhaseFIIR != filter)
        fiirRelease(minPhaseFIIR);
    minPhaseFIIR = filter;
    minPhaseFIIRRemark.reset();
}

FiltersForSampleRate& ChannelFilters::forRate(uint32_t rate)
{
    // operator[] inserts a null pointer for an unknown rate, which the next test turns into a new
    // record. The map's pointer keeps that record alive, so the returned reference holds while the
    // entry stays.
    auto& entry = filters[rate];
    if (entry == nullptr)
        entry = new FiltersForSampleRate(rate);
    return *entry;
}

void ChannelFilters::setTimeCorrFIR(uint32_t rate, const ovrintoolbox::Vector<float>* taps)
{
    assignVector(forRate(rate).timeCorrFIR, taps);
}

void ChannelFilters::setMixedPhaseFIR(uint32_t rate, float* data, int32_t count)
{
    // Unlike the copying setters, this one keeps the caller's block, so the caller must not free
    // it afterwards.
    adoptVector(forRate(rate).mixedPhaseFIR, data, count);
}

void ChannelFilters::setMinPhaseFIR(uint32_t rate, const ovrintoolbox::Vector<float>* taps)
{
    assignVector(forRate(rate).minPhaseFIR, taps);
}

void ChannelFilters::setMixedPhaseFIIR(uint32_t rate, FiirFilterState* filter)
{
    forRate(rate).replaceMixedPhaseFIIR(filter);
}

void ChannelFilters::setMinPhaseFIIR(uint32_t rate, FiirFilterState* filter)
{
    forRate(rate).replaceMinPhaseFIIR(filter);
}

void ChannelFilters::setMixedPhaseFIIRResponse(uint32_t rate, float* spectrum, int32_t spectrumCount,
                                               float* impulse, int32_t impulseCount)
{
    auto& record = forRate(rate);
    adoptVector(record.mixedPhaseFIIRSpectrum, spectrum, spectrumCount);
    adoptVector(record.mixedPhaseFIIRImpResponse, impulse, impulseCount);
}

std::vector<uint32_t> ChannelFilters::getSampleRates() const
{
    std::vector<uint32_t> rates;
    rates.reserve(filters.size());
    // std::map iterates in key order, so the rates need no sorting.
    for (const auto& entry : filters)
        rates.push_back(entry.first);
    return rates;
}
} // namespace ovrin
