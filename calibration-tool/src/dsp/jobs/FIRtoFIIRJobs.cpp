#include "dsp/jobs/FIRtoFIIRJobs.h"

#include "dsp/jobs/ChannelResponses.h"
#include "dsp/jobs/DspJobManager.h"
#include "dsp/jobs/QuickValidJob.h"
#include "dsp/toolbox/FiirResponseCheck.h"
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
/** The FIR as it is converted, with the delay override that went into it. */
struct ConversionInput
{
    std::vector<float> fir;
    float delayMs = 0.0f;
    int delay = 0;
};

ConversionInput readConversionInput(ovrin::OvrinDocument& document, std::uint32_t channel, std::uint32_t rate,
                                    FiirConversionKind kind)
{
    ConversionInput input;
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
                input.delay = std::max(
                    0, static_cast<int>(static_cast<float>(rate) * data->delayOverride_ms / 1000.0f));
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

int indexOfLargestMagnitude(const std::vector<float>& x)
{
    const auto largest =
        std::max_element(x.begin(), x.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    return static_cast<int>(largest - x.begin());
}

juce::String filterName(std::uint32_t channel, std::uint32_t rate, FiirConversionKind kind)
{
    return "Ch " + juce::String(channel + 1u) + " : the " +
           (kind == FiirConversionKind::mixedPhase ? "mixed-phase" : "minimum-phase") + " FIR at " +
           juce::String(rate) + " Hz";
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
                std::uint32_t rate, FiirConversionKind kind, const juce::String& text)
{
    forgetEarlierConversion(document, channel, rate, kind);
    LOG4CPLUS_ERROR(log4cplus::Logger::getRoot(), text.toStdString());
    DspJobManager::getInstance()->addJobErrorReason(group, text);
    return FIR2FIIR_INVALID_INPUT;
}
} // namespace

std::vector<float> FIRtoFIIRJobBase::firWithOverrides(ovrin::OvrinDocument& document, std::uint32_t channel,
                                                      std::uint32_t rate, FiirConversionKind kind)
{
    return readConversionInput(document, channel, rate, kind).fir;
}

ERR_CODE FIRtoFIIRJobBase::convert(std::uint64_t group, std::uint32_t channel,
                                   const ovrin::OvrinDocument::Ptr& document, std::uint32_t rate,
                                   FiirConversionKind kind)
{
    if (!document->hasTopology("FIIR"))
        return OK;
    int sections = document->getTopologyParameter("FIIR", rate, "NbrOfIIRSections", 0);
    int taps = document->getTopologyParameter("FIIR", rate, "NbrOfFIRTaps", 0);
    if (sections == -1 || taps == -1)
    {
        taps = static_cast<int>(ovrin::OvrinDocument::defaultFirTaps(rate));
        sections = 30;
    }
    const auto input = readConversionInput(*document, channel, rate, kind);
    const auto& fir = input.fir;
    if (fir.empty())
        return FIR2FIIR_INVALID_INPUT;
    // The sections model the FIR's decaying tail, not its main impulse: a delay override that pushes
    // the main impulse past the FIR taps leaves a filter that is not this FIR.
    const int peak = indexOfLargestMagnitude(fir);
    if (input.delay > 0 && peak >= taps && peak - input.delay < taps)
    {
        const double longestMs = std::max(0, taps - 1 - (peak - input.delay)) * 1000.0 / rate;
        return refuse(group, *document, channel, rate, kind,
                      filterName(channel, rate, kind) + " with a delay override of " +
                          juce::String(input.delayMs, 2) + " ms has its main impulse at tap " +
                          juce::String(peak) + ", past the device's " + juce::String(taps) +
                          " FIR taps, where the IIR sections cannot hold it; no FIIR filter is made. "
                          "Delay overrides up to " +
                          juce::String(std::floor(longestMs * 100.0) / 100.0, 2) +
                          " ms keep it within the taps.");
    }

    FIIR_FILTER_tag* filter = nullptr;
    float* impulse = nullptr;
    const int impulseLength = static_cast<int>(rate);
    const ERR_CODE code = fir2fiir(fir.data(), static_cast<int>(fir.size()), sections, taps,
                                   static_cast<int>(rate), &filter, &impulse, impulseLength);
    OtbPtr<float> impulseOwner(impulse);
    if (code != OK)
    {
        if (filter != nullptr)
            fiirRelease(filter);
        forgetEarlierConversion(*document, channel, rate, kind);
        return code;
    }
    // Whatever the cause, a filter whose response does not follow its FIR is not stored.
    const auto error = fiirResponseErrorDb(fir.data(), static_cast<int>(fir.size()), impulse, impulseLength);
    if (!error || *error > fiirResponseErrorLimitDb)
    {
        fiirRelease(filter);
        if (!error)
        {
            forgetEarlierConversion(*document, channel, rate, kind);
            return FIR2FIIR_INVALID_INPUT;
        }
        return refuse(group, *document, channel, rate, kind,
                      filterName(channel, rate, kind) + " with a delay override of " +
                          juce::String(input.delayMs, 2) +
                          " ms converts into a FIIR filter whose impulse response differs from the FIR "
                          "by an error of " +
                          juce::String(*error, 1) + " dB re the FIR's energy (at most " +
                          juce::String(fiirResponseErrorLimitDb, 1) + " dB); it is not used.");
    }
    {
        const juce::ScopedLock lock(document->mutex);
        auto& filters = document->getChannelFilters(channel);
        if (kind == FiirConversionKind::mixedPhase)
            filters.setMixedPhaseFIIR(rate, filter);
        else
            filters.setMinPhaseFIIR(rate, filter);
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
