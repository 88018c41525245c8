#include "FilterSetsImpl.h"

#include "ParseString.h"
#include "Resampler.h"

#include <fiir/FiirFilter.h>

#include <cmath>
#include <stdexcept>

FilterImpl::FilterImpl(const char* name, int channelIndex, float gain, float delay, float maxFilterGain,
                       int subwoofer, float xoverFreq)
    : channelIndex(channelIndex), gain(gain), delay(delay), maxFilterGain(maxFilterGain),
      subwoofer(subwoofer), xoverFreq(xoverFreq), name_(name ? name : "")
{
}

velumo_io::EResult FilterImpl::getGainRange(float*, float*) const
{
    return velumo_io::Result_kNotImplemented;
}
velumo_io::EResult FilterImpl::setGain(float)
{
    return velumo_io::Result_kNotImplemented;
}
velumo_io::EResult FilterImpl::getMaximumDelay(float*) const
{
    return velumo_io::Result_kNotImplemented;
}
velumo_io::EResult FilterImpl::setDelay(float)
{
    return velumo_io::Result_kNotImplemented;
}

namespace
{
// A unit impulse of length samples through taps and sections; nothing when no filter object
// can be made for lack of memory.
std::optional<Eigen_DSP::FloatArray> impulseResponse(const FilterImpl::SFilterCoeffs& coeffs, unsigned length)
{
    FIIR_FILTER_tag* filter = fiirCreate();
    if (!filter)
        return std::nullopt;
    bool built = fiirSetFIR(filter, coeffs.taps.data(), static_cast<unsigned>(coeffs.taps.size()));
    for (const auto& s : coeffs.sections)
        built = built && fiirAddSection(filter, s.a1, s.a2, s.b0, s.b1);
    built = built && fiirPrepareSections(filter);
    if (!built)
    {
        fiirRelease(filter);
        return std::nullopt;
    }
    Eigen_DSP::FloatArray response;
    try
    {
        response = Eigen_DSP::FloatArray::Zero(length);
    }
    catch (...)
    {
        fiirRelease(filter);
        throw;
    }
    response[0] = 1.0f;
    filter->process(filter, response.data(), response.data(), length, 0, 1);
    fiirRelease(filter);
    return response;
}

Eigen_DSP::FloatArray resampled(const Eigen_DSP::FloatArray& source, unsigned sourceRate, unsigned rate)
{
    const double ratio = static_cast<float>(rate) / static_cast<float>(sourceRate);
    const auto length =
        static_cast<std::size_t>(std::floor(static_cast<double>(source.size()) * ratio + 0.5));
    Resampler resampler(ratio);
    const std::vector<float> out =
        resampler.process(source.data(), static_cast<std::size_t>(source.size()), length);
    // Keeps the sum of the taps, the gain at 0 Hz, that of the source.
    const float scale = static_cast<float>(sourceRate) / static_cast<float>(rate);
    return Eigen::Map<const Eigen_DSP::FloatArray>(out.data(), static_cast<Eigen::Index>(out.size())) * scale;
}

bool isAcceptedRate(unsigned rate)
{
    return rate >= FilterSetsImpl::minSampleRate && rate <= FilterSetsImpl::maxSampleRate;
}
} // namespace

FilterSetsImpl::FilterSetsImpl(const std::string& name) : name_(name) {}

FilterSetsImpl::~FilterSetsImpl() = default;

bool FilterSetsImpl::enumFilters(unsigned int index, velumo_io::Filter** filter) const
{
    if (index >= filters.size())
        return false;
    if (filter)
        *filter = filters[index].get();
    return true;
}

unsigned FilterSetsImpl::IFIIRCallback_Wants() const
{
    return ovrin::parser::FIIR::Wants_All;
}

bool FilterSetsImpl::IFIIRCallback_FilterInfo(const char* projectName, const char* technology, unsigned,
                                              const char*, const char*, const char*, const char*, const char*)
{
    name_ = projectName ? projectName : "";
    description_ = technology ? technology : "";
    fullRateCache_.clear();
    ownRates_.reset();
    return true;
}

bool FilterSetsImpl::IFIIRCallback_ChannelInfo(unsigned, const char* name, unsigned number, float gaindB,
                                               float delayMs, float maxFilterGaindB, int subwoofer,
                                               float xoverFreq)
{
    filters.push_back(std::make_unique<FilterImpl>(name, static_cast<int>(number) - 1, gaindB, delayMs,
                                                   maxFilterGaindB, subwoofer, xoverFreq));
    return true;
}

bool FilterSetsImpl::IFIIRCallback_FilterData(unsigned channel, unsigned fs, bool minPhase, const float* taps,
                                              unsigned tapCount,
                                              const ovrin::parser::FIIR::SSection* sections,
                                              unsigned sectionCount, const char* extra)
{
    if (minPhase || channel >= filters.size())
        return true;
    if (fs != 0 && !isAcceptedRate(fs))
    {
        lastError_ = "Channel " + std::to_string(channel + 1) + ": sample rate " + std::to_string(fs) +
                     " Hz is outside " + std::to_string(minSampleRate) + " to " +
                     std::to_string(maxSampleRate) + " Hz";
        return false;
    }
    FilterImpl& filter = *filters[channel];
    auto& stored = filter.coeffs[{fs, false}];
    stored.taps.assign(taps, taps + tapCount);
    stored.sections.assign(sections, sections + sectionCount);

    // The first Extra text with a delay (in samples at fs) sets the channel's extra delay.
    if (extra && filter.extraDelay == 0.0f && fs != 0)
    {
        const juce::StringPairArray pairs = utility::text::parseString(juce::String::fromUTF8(extra));
        if (pairs.getAllKeys().contains("Delay", false))
        {
            const float samples = pairs["Delay"].getFloatValue();
            const float milliseconds = samples * 1000.0f / static_cast<float>(fs);
            if (std::isfinite(milliseconds))
                filter.extraDelay = milliseconds;
        }
    }
    return true;
}

void FilterSetsImpl::processFilterCoeffs(const ResponseFunction& f, bool minPhase) const
{
    for (std::size_t position = 0; position < filters.size(); ++position)
        for (const auto& [key, coeffs] : filters[position]->coeffs)
        {
            const auto [rate, keyMinPhase] = key;
            if (keyMinPhase != minPhase || coeffs.taps.empty() || rate == 0)
                continue;
            if (auto response = impulseResponse(coeffs, rate))
                f(static_cast<unsigned>(position), rate, response->data(), rate);
        }
}

void FilterSetsImpl::computeOwnRates()
{
    std::set<std::uint32_t> rates;
    processFilterCoeffs(
        [&](unsigned filter, unsigned rate, const float* response, unsigned length)
        {
            fullRateCache_[rate][filter] = Eigen::Map<const Eigen_DSP::FloatArray>(response, length);
            rates.insert(rate);
        },
        false);
    ownRates_ = std::move(rates);
}

void FilterSetsImpl::resampleRate(unsigned fs)
{
    // Made aside and stored whole, so that a failure leaves no half-filled rate behind.
    Responses made;
    const auto source = ownRates_->upper_bound(fs);
    if (source != ownRates_->end())
    {
        // The responses of the source rate are in the cache already: only the resampling is new.
        for (const auto& [filter, response] : fullRateCache_.at(*source))
            made[filter] = resampled(response, *source, fs);
    }
    fullRateCache_[fs] = std::move(made);
}

const Eigen_DSP::FloatArray& FilterSetsImpl::getFullRateFIR(unsigned fs, unsigned filter)
{
    if (filter >= filters.size())
        throw std::out_of_range("filter " + std::to_string(filter) + " is beyond the set's " +
                                std::to_string(filters.size()) + " filters");
    if (!isAcceptedRate(fs))
        throw std::out_of_range("sample rate " + std::to_string(fs) + " Hz is outside " +
                                std::to_string(minSampleRate) + " to " + std::to_string(maxSampleRate) +
                                " Hz");
    if (!ownRates_)
        computeOwnRates();
    if (!fullRateCache_.contains(fs))
        resampleRate(fs);
    return fullRateCache_[fs][filter];
}
