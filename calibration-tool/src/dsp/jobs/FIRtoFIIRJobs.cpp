#include "dsp/jobs/FIRtoFIIRJobs.h"

#include "dsp/jobs/ChannelResponses.h"
#include "dsp/jobs/DspJobManager.h"
#include "dsp/jobs/QuickValidJob.h"
#include "dsp/toolbox/FiirMagnitudeCheck.h"
#include "dsp/toolbox/Fir2Fiir.h"
#include "dsp/toolbox/ToolboxAlloc.h"
#include "utils/text/FloatArrayText.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cmath>

using namespace ovrintoolbox;

namespace
{
/** The delay override applied to the channel's FIRs, in ms; 0 when the overrides are not in the filter. */
float delayOverrideMs(ovrin::OvrinDocument& document, std::uint32_t channel)
{
    const juce::ScopedLock lock(document.mutex);
    if (!document.gainDelayInFilter.get())
        return 0.0f;
    const auto data = document.getChannelData(channel);
    return data != nullptr ? data->delayOverride_ms : 0.0f;
}

/** Why a converted filter is refused, in the words the user reads. */
juce::String refusalText(std::uint32_t channel, std::uint32_t rate, FiirConversionKind kind, float delayMs,
                         double deviationDb)
{
    const juce::String which = kind == FiirConversionKind::mixedPhase ? "mixed-phase" : "minimum-phase";
    return "Ch " + juce::String(channel + 1u) + " : the FIIR filter made from the " + which + " FIR at " +
           juce::String(rate) + " Hz with a delay override of " + juce::String(delayMs, 2) + " ms departs " +
           juce::String(deviationDb, 1) + " dB from the FIR (at most " +
           juce::String(fiirMagnitudeToleranceDb, 1) +
           " dB between 20 Hz and 20 kHz); it is not used. A shorter delay override keeps the filter's "
           "main impulse within the device's FIR taps.";
}
} // namespace

std::vector<float> FIRtoFIIRJobBase::firWithOverrides(ovrin::OvrinDocument& document, std::uint32_t channel,
                                                      std::uint32_t rate, FiirConversionKind kind)
{
    std::vector<float> fir;
    int delay = 0;
    float gain = 1.0f;
    {
        const juce::ScopedLock lock(document.mutex);
        auto& record = document.getChannelFilters(channel).forRate(rate);
        const auto& source =
            kind == FiirConversionKind::mixedPhase ? record.mixedPhaseFIR : record.minPhaseFIR;
        if (source.items == nullptr || source.size < 1)
            return fir;
        fir.assign(source.items, source.items + source.size);
        if (document.gainDelayInFilter.get())
            if (const auto data = document.getChannelData(channel); data != nullptr)
            {
                delay = static_cast<int>(static_cast<float>(rate) * data->delayOverride_ms / 1000.0f);
                gain = std::pow(10.0f, data->gainOverride_dB / 20.0f);
            }
    }
    // The gain and the delay are applied together whenever either one is set: a delay never drops a
    // gain boost, and a boost alone is applied as well.
    if (delay > 0 || gain != 1.0f)
    {
        const int n = static_cast<int>(fir.size());
        const int d = std::max(0, delay);
        std::vector<float> shifted(fir.size(), 0.0f);
        for (int k = 0; k + d < n; ++k)
            shifted[k + d] = gain * fir[k];
        fir = std::move(shifted);
    }
    return fir;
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
    const auto fir = firWithOverrides(*document, channel, rate, kind);
    if (fir.empty())
        return FIR2FIIR_INVALID_INPUT;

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
        return code;
    }
    // The sections model the FIR's tail only: a FIR whose main impulse a delay pushed past the taps
    // comes out as a different filter. Such a result is not stored, and neither is kept what an
    // earlier conversion of this FIR stored, so that nothing is sent as if it were this filter.
    const auto deviation =
        fiirMagnitudeDeviationDb(fir.data(), static_cast<int>(fir.size()), impulse, impulseLength,
                                 static_cast<int>(rate));
    const bool represents = deviation && *deviation <= fiirMagnitudeToleranceDb;
    {
        const juce::ScopedLock lock(document->mutex);
        auto& filters = document->getChannelFilters(channel);
        FIIR_FILTER_tag* stored = represents ? filter : nullptr;
        if (kind == FiirConversionKind::mixedPhase)
        {
            filters.setMixedPhaseFIIR(rate, stored);
            if (!represents)
                filters.setMixedPhaseFIIRResponse(rate, nullptr, 0, nullptr, 0);
        }
        else
            filters.setMinPhaseFIIR(rate, stored);
    }
    if (!represents)
    {
        fiirRelease(filter);
        if (!deviation)
            return FIR2FIIR_MEM_ALLOC_ERR;
        const auto text = refusalText(channel, rate, kind, delayOverrideMs(*document, channel), *deviation);
        LOG4CPLUS_ERROR(log4cplus::Logger::getRoot(), text.toStdString());
        DspJobManager::getInstance()->addJobErrorReason(group, text);
        return FIR2FIIR_INVALID_INPUT;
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
