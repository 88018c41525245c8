/*
 * Holds a filter set as a parser reports it and turns its coefficients into impulse responses one
 * second long. ChannelInfo calls append filters; FilterData calls then address them by position
 * and store coefficients per sample rate. A request is checked, then served from the cache, from
 * coefficients stored at that rate, or by resampling from the next higher stored rate. The cache
 * is keyed by rate and then filter position. FilterData does not clear it, so coefficients belong
 * in place before the first request.
 */
#include "FilterSetsImpl.h"

#include "ParseString.h"
#include "Resampler.h"

#include <fiir/FiirFilter.h>

#include <algorithm>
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
// can be made for lack of memory. The FIR part of an impulse response is the taps themselves, so
// only the sections run through the filter object: on a one-tap (zero) FIR whose input impulse
// comes one sample before the last tap, they see the impulse exactly where the full filter's
// sections see it, and their outputs land behind the copied taps. Same numbers, without the FIR
// convolution over a second of samples.
std::optional<Eigen_DSP::FloatArray> impulseResponse(const FilterImpl::SFilterCoeffs& coeffs, unsigned length)
{
    // Taps beyond length are cut off. The index arithmetic further down needs at least one tap,
    // which holds because forEachResponse skips sets without taps.
    const std::size_t tapCount = std::min<std::size_t>(coeffs.taps.size(), length);
    Eigen_DSP::FloatArray response = Eigen_DSP::FloatArray::Zero(length);
    std::copy_n(coeffs.taps.begin(), tapCount, response.data());
    if (coeffs.sections.empty() || tapCount == length)
        return response;

    FIIR_FILTER_tag* filter = fiirCreate();
    if (!filter)
        return std::nullopt;
    const float zeroTap = 0.0f;
    bool built = fiirSetFIR(filter, &zeroTap, 1);
    for (const auto& s : coeffs.sections)
        built = built && fiirAddSection(filter, s.a1, s.a2, s.b0, s.b1);
    built = built && fiirPrepareSections(filter);
    if (!built)
    {
        fiirRelease(filter);
        return std::nullopt;
    }
    // tail[0] is the sample before the last tap, so tail[k] lands at tapCount - 1 + k.
    std::vector<float> tail;
    // filter is a plain handle without a destructor, so a failed allocation has to release it
    // before the exception leaves.
    try
    {
        tail.assign(length - tapCount + 1, 0.0f);
    }
    catch (...)
    {
        fiirRelease(filter);
        throw;
    }
    // With 8000 samples and 100 taps, tail has 7901 entries: tail[0] stands for sample 99, and
    // tail[1] to tail[7900] fill samples 100 to 7999. The copy below starts at 1 so that the last
    // tap is not overwritten.
    tail[0] = 1.0f;
    filter->process(filter, tail.data(), tail.data(), static_cast<unsigned>(tail.size()), 0, 1);
    fiirRelease(filter);
    for (std::size_t k = 1; k < tail.size(); ++k)
        response[static_cast<Eigen::Index>(tapCount - 1 + k)] = tail[k];
    return response;
}

Eigen_DSP::FloatArray resampled(const Eigen_DSP::FloatArray& source, unsigned sourceRate, unsigned rate)
{
    // The quotient is rounded to float before it is widened. From 48000 to 44100 Hz it is about
    // 0.91875, and 48000 samples times that, rounded to the nearest integer, give 44100, so the
    // result still spans one second.
    const double ratio = static_cast<float>(rate) / static_cast<float>(sourceRate);
    const auto length =
        static_cast<std::size_t>(std::floor(static_cast<double>(source.size()) * ratio + 0.5));
    Resampler resampler(ratio);
    const std::vector<float> out =
        resampler.process(source.data(), static_cast<std::size_t>(source.size()), length);
    // Keeps the sum of the taps, the gain at 0 Hz, that of the source.
    const float scale = static_cast<float>(sourceRate) / static_cast<float>(rate);
    // From 96000 to 48000 Hz half as many samples remain, so each is multiplied by 2 to keep the
    // sum.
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
    // Responses made from earlier coefficients are dropped, which also invalidates references
    // handed out by getFullRateFIR.
    fullRateCache_.clear();
    return true;
}

bool FilterSetsImpl::IFIIRCallback_ChannelInfo(unsigned, const char* name, unsigned number, float gaindB,
                                               float delayMs, float maxFilterGaindB, int subwoofer,
                                               float xoverFreq)
{
    // The cast comes before the subtraction, so number 0 gives -1 instead of wrapping round. A
    // filter's position follows the order of these calls, and FilterData relies on it to find the
    // channel.
    filters.push_back(std::make_unique<FilterImpl>(name, static_cast<int>(number) - 1, gaindB, delayMs,
                                                   maxFilterGaindB, subwoofer, xoverFreq));
    return true;
}

bool FilterSetsImpl::IFIIRCallback_FilterData(unsigned channel, unsigned fs, bool minPhase, const float* taps,
                                              unsigned tapCount,
                                              const ovrin::parser::FIIR::SSection* sections,
                                              unsigned sectionCount, const char* extra)
{
    // Skipped data counts as success; false is kept for a refused rate.
    if (minPhase || channel >= filters.size())
        return true;
    // Rate 0 passes and is stored, but forEachResponse and ownRates leave it out, so it yields no
    // response.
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
        // Delay=48 at 48000 Hz gives 48 * 1000 / 48000 = 1 ms. An extraDelay of 0 means not set
        // yet, so a text giving 0 samples leaves the field open to a later one.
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
    forEachResponse(f, minPhase, std::nullopt);
}

void FilterSetsImpl::forEachResponse(const ResponseFunction& f, bool minPhase,
                                     std::optional<unsigned> onlyRate) const
{
    for (std::size_t position = 0; position < filters.size(); ++position)
        for (const auto& [key, coeffs] : filters[position]->coeffs)
        {
            const auto [rate, keyMinPhase] = key;
            if (keyMinPhase != minPhase || coeffs.taps.empty() || rate == 0 ||
                (onlyRate && rate != *onlyRate))
                continue;
            // Passing rate as the length makes the response one second long. When the filter
            // object cannot be made, f is not called for this set. The samples live just for the
            // duration of the call, so f must copy what it keeps.
            if (auto response = impulseResponse(coeffs, rate))
                f(static_cast<unsigned>(position), rate, response->data(), rate);
        }
}

std::set<std::uint32_t> FilterSetsImpl::ownRates() const
{
    // Applies the same conditions as forEachResponse does without minimum phase. Change both
    // together, or a rate could be picked here that produces no responses.
    std::set<std::uint32_t> rates;
    for (const auto& filter : filters)
        for (const auto& [key, coeffs] : filter->coeffs)
            if (!key.second && !coeffs.taps.empty() && key.first != 0)
                rates.insert(key.first);
    return rates;
}

const FilterSetsImpl::Responses& FilterSetsImpl::ownResponses(unsigned rate)
{
    if (const auto cached = fullRateCache_.find(rate); cached != fullRateCache_.end())
        return cached->second;
    // Made aside and stored whole, so that a failure leaves no half-filled rate behind.
    Responses made;
    forEachResponse([&](unsigned filter, unsigned, const float* response, unsigned length)
                    { made[filter] = Eigen::Map<const Eigen_DSP::FloatArray>(response, length); },
                    false, rate);
    // std::map does not move its elements on insertion, so the returned reference survives when
    // other rates are added.
    return fullRateCache_[rate] = std::move(made);
}

void FilterSetsImpl::checkRequest(unsigned fs, unsigned filter) const
{
    if (filter >= filters.size())
        throw std::out_of_range("filter " + std::to_string(filter) + " is beyond the set's " +
                                std::to_string(filters.size()) + " filters");
    if (!isAcceptedRate(fs))
        throw std::out_of_range("sample rate " + std::to_string(fs) + " Hz is outside " +
                                std::to_string(minSampleRate) + " to " + std::to_string(maxSampleRate) +
                                " Hz");
}

Eigen_DSP::FloatArray FilterSetsImpl::transientFullRateFIR(unsigned fs, unsigned filter)
{
    checkRequest(fs, filter);
    const std::set<std::uint32_t> rates = ownRates();
    if (fullRateCache_.contains(fs) || rates.contains(fs))
        return getFullRateFIR(fs, filter);
    // fs is not among the rates here, so upper_bound finds the next higher one. With 44100 and
    // 96000 stored, 48000 uses 96000, while 192000 finds none and gives an empty array.
    const auto source = rates.upper_bound(fs);
    if (source == rates.end())
        return {};
    const Responses& responses = ownResponses(*source);
    const auto response = responses.find(filter);
    return response == responses.end() ? Eigen_DSP::FloatArray() : resampled(response->second, *source, fs);
}

std::size_t FilterSetsImpl::cachedResponseBytes() const
{
    std::size_t bytes = 0;
    for (const auto& [rate, responses] : fullRateCache_)
        for (const auto& [filter, response] : responses)
            bytes += static_cast<std::size_t>(response.size()) * sizeof(float);
    return bytes;
}

void FilterSetsImpl::releaseCachedResponses()
{
    fullRateCache_.clear();
}

void FilterSetsImpl::releaseCoefficients()
{
    // With the coefficients gone ownRates is empty, so later requests within range give empty
    // arrays. The FilterImpl objects remain, so pointers from enumFilters stay valid.
    releaseCachedResponses();
    for (auto& filter : filters)
        filter->coeffs.clear();
}

const Eigen_DSP::FloatArray& FilterSetsImpl::getFullRateFIR(unsigned fs, unsigned filter)
{
    checkRequest(fs, filter);
    if (!fullRateCache_.contains(fs))
    {
        // A rate of the set's own is made from its coefficients; any other is resampled from the
        // set's next higher rate, made first when needed.
        const std::set<std::uint32_t> rates = ownRates();
        if (rates.contains(fs))
            ownResponses(fs);
        else
        {
            // The responses are gathered aside, so an exception while resampling stores nothing
            // for fs. Without a higher rate the empty result is stored as well, and the search is
            // not repeated.
            Responses made;
            if (const auto source = rates.upper_bound(fs); source != rates.end())
                for (const auto& [position, response] : ownResponses(*source))
                    made[position] = resampled(response, *source, fs);
            fullRateCache_[fs] = std::move(made);
        }
    }
    // operator[] inserts an empty array for a filter that has no response at this rate, so there
    // is something to refer to in that case too.
    return fullRateCache_[fs][filter];
}
