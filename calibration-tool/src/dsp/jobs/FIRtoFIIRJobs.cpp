#include "dsp/jobs/FIRtoFIIRJobs.h"

#include "dsp/jobs/ChannelResponses.h"
#include "dsp/jobs/DspJobManager.h"
#include "dsp/jobs/QuickValidJob.h"
#include "dsp/toolbox/ErrorCodes.h"
#include "dsp/toolbox/FiirResponseCheck.h"
#include "dsp/toolbox/FiirResponseCheckBounds.h"
#include "dsp/toolbox/Fir2Fiir.h"
#include "dsp/toolbox/ToolboxAlloc.h"
#include "utils/text/FloatArrayText.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <cmath>

using namespace ovrintoolbox;

namespace
{
/** The delay override in whole samples at rate, as the conversion applies it. */
int delaySamples(std::uint32_t rate, float delayMs)
{
    return std::max(0, static_cast<int>(static_cast<float>(rate) * delayMs / 1000.0f));
}

/** The FIR as it is converted, with the overrides that went into it. */
struct ConversionInput
{
    std::vector<float> fir;
    float delayMs = 0.0f;
    int delay = 0;
    float gainDb = 0.0f;
    /** The lowest frequency the design corrects: the channel's target low limit, or the band check's
        own lowest when the channel has no target. */
    double lowestHz = fiirBandLowestHz;
};

ConversionInput readConversionInput(ovrin::OvrinDocument& document, std::uint32_t channel, std::uint32_t rate,
                                    FiirConversionKind kind)
{
    ConversionInput input;
    input.lowestHz = FIRtoFIIRJobBase::checkedLowestHz(document, channel);
    float gain = 1.0f;
    {
        const juce::ScopedLock lock(document.mutex);
        auto& record = document.getChannelFilters(channel).forRate(rate);
        const auto& source =
            kind == FiirConversionKind::mixedPhase ? record.mixedPhaseFIR : record.minPhaseFIR;
        if (source.items == nullptr || source.size < 1)
            return input;
        input.fir.assign(source.items, source.items + source.size);
        if (document.gainDelayInFilter.get())
            if (const auto data = document.getChannelData(channel); data != nullptr)
            {
                input.delayMs = data->delayOverride_ms;
                input.delay = delaySamples(rate, data->delayOverride_ms);
                input.gainDb = data->gainOverride_dB;
                gain = std::pow(10.0f, data->gainOverride_dB / 20.0f);
            }
    }
    // The gain and the delay are applied together whenever either one is set: a delay never drops a
    // gain boost, and a boost alone is applied as well.
    if (input.delay > 0 || gain != 1.0f)
    {
        auto& fir = input.fir;
        const int n = static_cast<int>(fir.size());
        std::vector<float> shifted(fir.size(), 0.0f);
        for (int k = 0; k + input.delay < n; ++k)
            shifted[k + input.delay] = gain * fir[k];
        fir = std::move(shifted);
    }
    return input;
}

int indexOfLargestMagnitude(const float* x, int count)
{
    const auto largest =
        std::max_element(x, x + count, [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    return static_cast<int>(largest - x);
}

juce::String filterName(std::uint32_t channel, std::uint32_t rate, FiirConversionKind kind)
{
    return "Ch " + juce::String(channel + 1u) + " : the " +
           (kind == FiirConversionKind::mixedPhase ? "mixed-phase" : "minimum-phase") + " FIR at " +
           juce::String(rate) + " Hz";
}

/** The overrides that went into the FIR, as words: empty when there are none. */
juce::String withOverrides(const ConversionInput& input)
{
    juce::StringArray parts;
    if (input.delay > 0)
        parts.add("a delay override of " + juce::String(input.delayMs, 2) + " ms");
    if (input.gainDb != 0.0f)
        parts.add("a gain override of " + juce::String(input.gainDb, 1) + " dB");
    return parts.isEmpty() ? juce::String() : " with " + parts.joinIntoString(" and ");
}

juce::String milliseconds(int samples, std::uint32_t rate)
{
    return juce::String(samples * 1000.0 / rate, 2) + " ms";
}

/** The device's FIIR layout at the rate, as words. */
juce::String deviceLayout(int sections, int taps, std::uint32_t rate)
{
    return "The device takes " + juce::String(sections) +
           (sections == 1 ? " IIR section and " : " IIR sections and ") + juce::String(taps) +
           " FIR taps at " + juce::String(rate) + " Hz";
}

/** What the user can do about a filter that does not stand for its FIR, by what went into it and
    the device it is made for. The design is deterministic: optimizing the same measurements again
    makes the same FIR, so that is never the advice where the device's layout is the cause. */
juce::String whatToDo(const ConversionInput& input, int sections, int taps, std::uint32_t rate)
{
    if (input.delay > 0 || input.gainDb != 0.0f)
        return " Switch \"Pre-compute delay and gain in filter\" off in the Delay/Gain dialog so that the "
               "device applies the delay and the gain, and optimize again.";
    if (sections < fiirSectionsToSpare)
        return " " + deviceLayout(sections, taps, rate) +
               ", too few IIR sections to hold this channel's filter; optimizing again makes the same "
               "filter and will not change this. Leave this rate out of the filter sample rates, or use "
               "a device with more IIR sections.";
    return " " + deviceLayout(sections, taps, rate) +
           ", which cannot hold this channel's filter; optimizing the same measurements again makes the "
           "same filter and will not change this. Measure the channel again or change its target, then "
           "optimize.";
}

/** Why a judged conversion was refused, as words that follow the filter's name. */
juce::String whyRefused(const FiirJudgement& judgement, double offsetDb, double errorDb, int sections,
                        double lowestHz)
{
    const auto hz = [](double f)
    {
        return juce::String(juce::roundToInt(f)) + " Hz";
    };
    switch (judgement.figure)
    {
    case FiirDepartureFigure::offset:
        return " converts into a FIIR filter whose level lies " + juce::String(offsetDb, 1) +
               " dB from the FIR's over the whole band (at most " + juce::String(fiirOffsetLimitDb, 1) +
               " dB)";
    case FiirDepartureFigure::responseError:
        return " converts into a FIIR filter whose impulse response differs from the FIR by an error of " +
               juce::String(errorDb, 1) + " dB re the FIR's energy (at most " +
               juce::String(fiirResponseErrorLimitDb, 1) + " dB)";
    case FiirDepartureFigure::band:
        return " converts into a FIIR filter whose magnitude departs " +
               juce::String(judgement.deviation.deviationDb, 1) + " dB from the FIR's at " +
               hz(judgement.deviation.atHz) + " (at most " + juce::String(judgement.boundDb, 2) +
               " dB in 1/6 octave from " + hz(judgement.fromHz) + " to " + hz(judgement.toHz) + " with " +
               juce::String(sections) + " IIR sections)";
    case FiirDepartureFigure::upperBand:
        return " converts into a FIIR filter whose magnitude departs " +
               juce::String(judgement.deviation.deviationDb, 1) + " dB from the FIR's at " +
               hz(judgement.deviation.atHz) + " (at most " + juce::String(judgement.boundDb, 2) +
               " dB in 1/6 octave from " + hz(judgement.fromHz) + " to " +
               juce::String(juce::roundToInt(judgement.toHz / 1000.0)) + " kHz with any number of IIR sections)";
    case FiirDepartureFigure::bassBand:
        return " converts into a FIIR filter whose magnitude departs " +
               juce::String(judgement.deviation.deviationDb, 1) + " dB from the FIR's at " +
               hz(judgement.deviation.atHz) + " (at most " + juce::String(judgement.boundDb, 2) +
               " dB in 1/6 octave from the target's low limit of " + hz(lowestHz) + " to " +
               hz(fiirBandLowestHz) + " with " + juce::String(sections) + " IIR sections)";
    case FiirDepartureFigure::none:
        break;
    }
    return " could not be compared with its FIIR filter (a silent FIR or no memory for the check)";
}

/** Removes what an earlier conversion of this FIR stored: when this one fails, nothing may be sent as
    if it were this filter. */
void forgetEarlierConversion(ovrin::OvrinDocument& document, std::uint32_t channel, std::uint32_t rate,
                             FiirConversionKind kind)
{
    const juce::ScopedLock lock(document.mutex);
    auto& filters = document.getChannelFilters(channel);
    if (kind == FiirConversionKind::mixedPhase)
    {
        filters.setMixedPhaseFIIR(rate, nullptr);
        filters.setMixedPhaseFIIRResponse(rate, nullptr, 0, nullptr, 0);
    }
    else
        filters.setMinPhaseFIIR(rate, nullptr);
}

/** Forgets the earlier conversion, reports why and returns the code. */
ERR_CODE refuse(std::uint64_t group, ovrin::OvrinDocument& document, std::uint32_t channel,
                std::uint32_t rate, FiirConversionKind kind, const juce::String& text,
                ERR_CODE code = FIR2FIIR_INVALID_INPUT)
{
    forgetEarlierConversion(document, channel, rate, kind);
    LOG4CPLUS_ERROR(log4cplus::Logger::getRoot(), text.toStdString());
    DspJobManager::getInstance()->addJobErrorReason(group, text);
    return code;
}

/** The refusal of a FIR whose main impulse lies at or past the taps: what moved it there and what
    the user can do. */
juce::String mainImpulsePastTheTaps(std::uint32_t channel, std::uint32_t rate, FiirConversionKind kind,
                                    const ConversionInput& input, int peak, int taps)
{
    auto text = filterName(channel, rate, kind) + withOverrides(input) + " has its main impulse at tap " +
                juce::String(peak) + " (" + milliseconds(peak, rate) + "), at or past the device's " +
                juce::String(taps) + " FIR taps (" + milliseconds(taps, rate) +
                "), where the IIR sections cannot hold it; no FIIR filter is made.";
    const PrecomputeRoom room{rate, taps, peak - input.delay};
    if (input.delay > 0 && room.longestDelayMs() >= 0.0f)
        return text +
               " Switch \"Pre-compute delay and gain in filter\" off in the Delay/Gain dialog so that "
               "the device applies the delay, or lower the delay override to at most " +
               juce::String(room.longestDelayMs(), 1) + " ms.";
    return text + " The filter was designed for a device that takes longer FIR filters at this rate: "
                  "optimize the project again on this device.";
}
} // namespace

std::pair<int, int> fiirLayout(const ovrin::OvrinDocument& document, std::uint32_t rate)
{
    int sections = document.getTopologyParameter("FIIR", rate, "NbrOfIIRSections", 0);
    int taps = document.getTopologyParameter("FIIR", rate, "NbrOfFIRTaps", 0);
    if (sections == -1 || taps == -1)
    {
        taps = static_cast<int>(ovrin::OvrinDocument::defaultFirTaps(rate));
        sections = 30;
    }
    return {taps, sections};
}

bool PrecomputeRoom::holds(float delayMs) const
{
    return peak + delaySamples(rate, delayMs) < taps;
}

float PrecomputeRoom::longestDelayMs() const
{
    if (rate == 0 || !holds(0.0f))
        return -1.0f;
    // The largest count of tenths whose delay in samples still leaves the impulse within the taps.
    int tenths = static_cast<int>((taps - peak) * 10000.0 / rate) + 1;
    while (tenths > 0 && !holds(static_cast<float>(tenths) / 10.0f))
        --tenths;
    return static_cast<float>(tenths) / 10.0f;
}

double FIRtoFIIRJobBase::checkedLowestHz(const ovrin::OvrinDocument& document, std::uint32_t channel)
{
    ovrintoolbox::targetParamS target;
    if (document.getChannelTarget(channel, target) && target.lowLimitHz > 0.0f)
        return std::min(static_cast<double>(target.lowLimitHz), fiirBandLowestHz);
    return fiirBandLowestHz;
}

std::vector<float> FIRtoFIIRJobBase::firWithOverrides(ovrin::OvrinDocument& document, std::uint32_t channel,
                                                      std::uint32_t rate, FiirConversionKind kind)
{
    return readConversionInput(document, channel, rate, kind).fir;
}

std::vector<PrecomputeRoom> FIRtoFIIRJobBase::precomputeRoom(ovrin::OvrinDocument& document,
                                                             std::uint32_t channel)
{
    std::vector<PrecomputeRoom> rooms;
    if (!document.hasTopology("FIIR"))
        return rooms;
    // The rates the magnitude design converts at: the project rate and the filter-design rates.
    auto rates = document.getFilterDesignRates();
    rates.push_back(document.srPlay.get());
    std::sort(rates.begin(), rates.end());
    rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
    const juce::ScopedLock lock(document.mutex);
    const auto& filters = document.getChannelFilters(channel).filters;
    for (const auto rate : rates)
    {
        const auto found = filters.find(rate);
        if (found == filters.end() || found->second == nullptr)
            continue;
        const auto& record = found->second;
        PrecomputeRoom room{rate, fiirLayout(document, rate).first, -1};
        for (const auto* fir : {&record->mixedPhaseFIR, &record->minPhaseFIR})
            if (fir->items != nullptr && fir->size > 0)
                room.peak = std::max(room.peak, indexOfLargestMagnitude(fir->items, fir->size));
        if (room.peak >= 0)
            rooms.push_back(room);
    }
    return rooms;
}

ERR_CODE FIRtoFIIRJobBase::convert(std::uint64_t group, std::uint32_t channel,
                                   const ovrin::OvrinDocument::Ptr& document, std::uint32_t rate,
                                   FiirConversionKind kind)
{
    // A device without the FIIR topology takes no FIIR filters: none is made, and none of an earlier
    // design stays to be sent for this FIR.
    if (!document->hasTopology("FIIR"))
    {
        forgetEarlierConversion(*document, channel, rate, kind);
        return OK;
    }
    const auto [taps, sections] = fiirLayout(*document, rate);
    const auto input = readConversionInput(*document, channel, rate, kind);
    const auto& fir = input.fir;
    const auto name = filterName(channel, rate, kind);
    if (fir.empty())
        return refuse(group, *document, channel, rate, kind,
                      name + " is missing, so no FIIR filter is made for it. Optimize the filters again.");
    // The sections model the FIR's decaying tail, not its main impulse: a FIR whose main impulse lies
    // at or past the FIR taps, whatever moved it there, leaves a filter that is not this FIR.
    if (const int peak = indexOfLargestMagnitude(fir.data(), static_cast<int>(fir.size())); peak >= taps)
        return refuse(group, *document, channel, rate, kind,
                      mainImpulsePastTheTaps(channel, rate, kind, input, peak, taps));

    // The device's sections and fewer are fitted; the filter kept departs least from the FIR.
    FIIR_FILTER_tag* filter = nullptr;
    float* impulse = nullptr;
    const int impulseLength = static_cast<int>(rate);
    Fir2FiirJudgedFit judged;
    const ERR_CODE code =
        fir2fiirClosest(fir.data(), static_cast<int>(fir.size()), sections, taps, static_cast<int>(rate),
                        input.lowestHz, &filter, &impulse, impulseLength, judged);
    OtbPtr<float> impulseOwner(impulse);
    if (code != OK)
    {
        if (filter != nullptr)
            fiirRelease(filter);
        return refuse(group, *document, channel, rate, kind,
                      name + withOverrides(input) + " could not be converted into a FIIR filter (" +
                          errCodeName(code) + "); no FIIR filter is made." +
                          whatToDo(input, sections, taps, rate),
                      code);
    }
    // Whatever the cause, a filter whose magnitude or response departs from its FIR more than the
    // device's sections explain is not stored.
    const auto& departure = judged.departure;
    const auto& error = judged.responseErrorDb;
    const auto& judgement = judged.judgement;
    if (judgement.verdict == FiirVerdict::refused)
    {
        fiirRelease(filter);
        return refuse(group, *document, channel, rate, kind,
                      name + withOverrides(input) +
                          whyRefused(judgement, departure ? departure->offsetDb : 0.0, error.value_or(0.0),
                                     sections, input.lowestHz) +
                          "; it is not used." + whatToDo(input, sections, taps, rate));
    }
    std::optional<ovrin::FiltersForSampleRate::FiirConversionRemark> remark;
    if (judgement.verdict == FiirVerdict::standsWithRemark)
    {
        remark = ovrin::FiltersForSampleRate::FiirConversionRemark{judgement.deviation.deviationDb,
                                                                   judgement.deviation.atHz, sections, taps};
        LOG4CPLUS_WARN(log4cplus::Logger::getRoot(),
                       (name + withOverrides(input) + " is stored as a FIIR filter whose magnitude departs " +
                        juce::String(remark->departureDb, 1) + " dB from the FIR's at " +
                        juce::String(juce::roundToInt(remark->atHz)) + " Hz, as close as the device's " +
                        juce::String(sections) + " IIR sections and " + juce::String(taps) +
                        " FIR taps allow.")
                           .toStdString());
    }
    {
        const juce::ScopedLock lock(document->mutex);
        auto& filters = document->getChannelFilters(channel);
        auto& record = filters.forRate(rate);
        if (kind == FiirConversionKind::mixedPhase)
        {
            filters.setMixedPhaseFIIR(rate, filter);
            record.mixedPhaseFIIRRemark = remark;
        }
        else
        {
            filters.setMinPhaseFIIR(rate, filter);
            record.minPhaseFIIRRemark = remark;
        }
    }
    if (kind == FiirConversionKind::mixedPhase && rate == document->srPlay.get())
        DspJobManager::getInstance()->addJob(new QuickValidJob(group, channel, document), true);
    if (jobsettings::dataDump())
        dumpFloatsToTextFile(
            juce::String(kind == FiirConversionKind::mixedPhase ? "MixedPhase_FIIR_" : "MinPhase_FIIR_") +
                juce::String(rate) + "_" + juce::String(channel),
            impulse, static_cast<size_t>(impulseLength));
    return OK;
}
