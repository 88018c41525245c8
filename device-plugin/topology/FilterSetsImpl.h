#pragma once

#include "EigenDsp.h"
#include "FilterSetXml.h"

#include <velumo_io/Filter.h>
#include <velumo_io/FilterSet.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

/** The filter of one channel of a filter set: its attributes and its coefficient sets per sample
    rate. Created by the set's parser callback or by a device for a placeholder set; the fields are
    read by the devices. */
class FilterImpl : public velumo_io::Filter
{
public:
    /** One coefficient set: FIR taps, and IIR sections (none for a FIR set). */
    struct SFilterCoeffs
    {
        std::vector<float> taps;
        std::vector<ovrin::parser::FIIR::SSection> sections;
    };

    /** Key of a coefficient set: sample rate in Hz and the minimum-phase flag (always false). */
    using CoeffsKey = std::pair<std::uint32_t, bool>;

    FilterImpl(const char* name, int channelIndex, float gain, float delay, float maxFilterGain,
               int subwoofer, float xoverFreq);

    const char* name() const override { return name_.c_str(); }
    const char* description() const override { return description_.c_str(); }
    unsigned int getChannelIndex() const override { return static_cast<unsigned>(channelIndex); }
    /** Gain and delay are fixed by the set: these answer Result_kNotImplemented and change nothing. */
    velumo_io::EResult getGainRange(float* minimum, float* maximum) const override;
    velumo_io::EResult setGain(float gain) override;
    float getGain() const override { return gain; }
    velumo_io::EResult getMaximumDelay(float* maximum) const override;
    velumo_io::EResult setDelay(float delay) override;
    float getDelay() const override { return delay; }
    void resetToDefaultGainAndDelay() override {}

    std::map<CoeffsKey, SFilterCoeffs> coeffs;
    std::int32_t channelIndex; ///< 0-based device channel ("Number" - 1); -1 without a number
    float gain;                ///< dB
    float delay;               ///< ms
    float maxFilterGain;       ///< dB
    std::int32_t subwoofer;    ///< -1 when the document does not say
    float xoverFreq;           ///< Hz
    float extraDelay = 0.0f;   ///< ms, from the first Extra text that gives a delay

private:
    std::string name_;
    std::string description_;
};

/** A filter set held in a device's slot: one FilterImpl per channel, filled by ParseXML through the
    callback this class implements, or by a device for a placeholder set. Gives every channel's
    full-rate impulse response at any rate, resampling from the next higher rate the set carries,
    and caches the responses. One thread at a time uses a set. */
class FilterSetsImpl : public velumo_io::FilterSet, public ovrin::parser::FIIR::IFIIRCallback
{
public:
    /** Sample rates the set accepts and serves, in Hz. */
    static constexpr unsigned minSampleRate = 8000;
    static constexpr unsigned maxSampleRate = 768000;

    explicit FilterSetsImpl(const std::string& name);
    ~FilterSetsImpl() override;

    const char* name() const override { return name_.c_str(); }
    const char* description() const override { return description_.c_str(); }
    bool enumFilters(unsigned int index, velumo_io::Filter** filter) const override;

    unsigned IFIIRCallback_Wants() const override;
    bool IFIIRCallback_FilterInfo(const char* projectName, const char* technology, unsigned channelCount,
                                  const char* creationDate, const char* creator, const char* creatorVersion,
                                  const char* fileName, const char* numberRepresentation) override;
    bool IFIIRCallback_ChannelInfo(unsigned channel, const char* name, unsigned number, float gaindB,
                                   float delayMs, float maxFilterGaindB, int subwoofer,
                                   float xoverFreq) override;
    /** Stores a coefficient set (minimum-phase sets are skipped; a later set of the same rate
        replaces an earlier one). Refuses a set whose "Fs" lies outside the accepted rates, leaving
        the reason in lastError(). */
    bool IFIIRCallback_FilterData(unsigned channel, unsigned fs, bool minPhase, const float* taps,
                                  unsigned tapCount, const ovrin::parser::FIIR::SSection* sections,
                                  unsigned sectionCount, const char* extra) override;

    /** Why the last report was refused; empty when none was. */
    const std::string& lastError() const { return lastError_; }

    /** The impulse response of the filter-th filter at fs: fs samples of a unit impulse through its
        taps and sections. A rate the set lacks is resampled from the next higher rate it carries;
        without one, and for a filter without coefficients at that rate, the response is empty.
        Each rate is made once, for all filters, when it is first asked for.
        The array stays valid and unchanged until the set is parsed again or destroyed. Throws
        std::out_of_range for a filter beyond the set or a rate outside the accepted range, and
        std::bad_alloc when memory runs out. */
    const Eigen_DSP::FloatArray& getFullRateFIR(unsigned fs, unsigned filter);

    /** As getFullRateFIR, but a response resampled to a rate the set lacks is made for this one
        filter and handed over without being kept: whatever rates a caller asks for, the set keeps
        the responses of its own rates only. Same exceptions as getFullRateFIR. */
    Eigen_DSP::FloatArray transientFullRateFIR(unsigned fs, unsigned filter);

    /** Bytes of samples held by the response cache. */
    std::size_t cachedResponseBytes() const;

    /** Empties the response cache; references handed out by getFullRateFIR become invalid. */
    void releaseCachedResponses();

    /** Frees what only the device reads: every filter's coefficient sets and the response cache.
        What a host holding the set's handle may still read (its name, description and filters with
        their names, channels, gains and delays) stays. For a set taken out of its slot. */
    void releaseCoefficients();

    /** Receives one response: the filter's position in the set, its rate, the samples and their count. */
    using ResponseFunction =
        std::function<void(unsigned filter, unsigned rate, const float* response, unsigned length)>;

    /** Runs f once for every stored coefficient set with the given flag that has taps and a rate,
        in filter order and rising rate, each from a cleared filter state. */
    void processFilterCoeffs(const ResponseFunction& f, bool minPhase) const;

    /** The filters in document order (for a placeholder set, in the order the device added them). */
    std::vector<std::unique_ptr<FilterImpl>> filters;

private:
    using Responses = std::map<std::uint32_t, Eigen_DSP::FloatArray>; // by filter position

    void forEachResponse(const ResponseFunction& f, bool minPhase, std::optional<unsigned> onlyRate) const;
    /** The rates with coefficient sets that give a response. */
    std::set<std::uint32_t> ownRates() const;
    /** The responses of one of the set's own rates, made on first use. */
    const Responses& ownResponses(unsigned rate);
    /** Throws std::out_of_range for a filter beyond the set or a rate outside the accepted range. */
    void checkRequest(unsigned fs, unsigned filter) const;

    std::string name_;
    std::string description_;
    std::string lastError_;
    /** Responses by rate and filter position (not channel index: two filters may share one). */
    std::map<std::uint32_t, Responses> fullRateCache_;
};
