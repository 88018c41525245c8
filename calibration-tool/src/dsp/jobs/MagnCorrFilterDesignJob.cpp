/*
 * Designs a channel's minimum-phase and mixed-phase FIRs in three stages that must keep their
 * order. First every rate is designed into local owners, with the document's lock held only while
 * a time-correction FIR is copied. Then all results are stored under one lock. Last, the
 * conversion jobs are queued; they receive the document and a rate, not a FIR, so the FIRs have to
 * be stored before the first job can start. Each error return goes through clearAll and comes
 * before the first store.
 */
#include "dsp/jobs/MagnCorrFilterDesignJob.h"

#include "dsp/jobs/ChannelResponses.h"
#include "dsp/jobs/DspJobManager.h"
#include "dsp/jobs/FIRtoFIIRJobs.h"
#include "dsp/toolbox/Fftfilt.h"
#include "dsp/toolbox/MinPhaseDesign.h"
#include "dsp/toolbox/SpectrumShaping.h"
#include "dsp/toolbox/ToolboxAlloc.h"
#include "dsp/toolbox/ToolboxVector.h"
#include "utils/settings/SettingKeys.h"
#include "utils/text/FloatArrayText.h"

#include <algorithm>
#include <memory>
#include <optional>

using namespace ovrintoolbox;

namespace
{
/** One rate's designed FIRs before they are handed to the document. */
struct RateDesign
{
    std::uint32_t rate = 0;
    OwnedVector minPhase;
    OtbPtr<float> mixedPhase;
    // Zero means the rate has no mixed-phase FIR. It still tells so after mixedPhase has been
    // released to the document and is null for every rate.
    int mixedPhaseLength = 0;
};

/** Frees the records designMinPhaseFilters left in the set. */
struct FilterSetOwner
{
    MinPhaseFilterSet set;
    ~FilterSetOwner()
    {
        // Slots whose record has moved into a RateDesign are null by then, so nothing is freed
        // twice; the rest are freed here on an early return.
        for (auto& [rate, record] : set)
            if (record != nullptr)
                VectorDeleter{}(record);
    }
};

/** Empties a rate's mixed-phase FIR and what was converted from it: a FIIR filter never outlives the
    FIR it stands for. The caller holds the document's lock. */
void clearMixedPhase(ovrin::ChannelFilters& filters, std::uint32_t rate)
{
    filters.setMixedPhaseFIR(rate, nullptr, 0);
    filters.setMixedPhaseFIIR(rate, nullptr);
    filters.setMixedPhaseFIIRResponse(rate, nullptr, 0, nullptr, 0);
}
} // namespace

MagnCorrFilterDesignJob::MagnCorrFilterDesignJob(std::uint64_t group, std::uint32_t channelIndex,
                                                 ovrin::OvrinDocument::Ptr doc)
    : DspChannelJob<MagnCorrFilterDesignJob>(group, "MagnCorrFilterDesignJob", channelIndex),
      document(std::move(doc))
{
}

ERR_CODE MagnCorrFilterDesignJob::runChannel(std::uint32_t c)
{
    const ChannelResponses responses(*document, c);
    const int fs = static_cast<int>(document->srPlay.get());
    const float firLengthMs = static_cast<float>(jobsettings::real(settingkeys::firLengthsMs, 500.0));
    const bool dump = jobsettings::dataDump();
    const auto designRates = document->getFilterDesignRates();

    FilterSetOwner owner;
    // The null entries tell the design which rates are wanted. The set is keyed by rate, so a
    // project rate that is also a design rate is designed once.
    owner.set[static_cast<unsigned>(fs)] = nullptr;
    for (const auto rate : designRates)
        owner.set[rate] = nullptr;

    ovrintoolbox::targetParamS target;
    const bool hasTarget = document->getChannelTarget(c, target);
    auto& filters = document->getChannelFilters(c);

    // Hands its code back so that a failing step can clear and return in one statement. It takes
    // the document's lock itself, which clearMixedPhase needs held.
    auto clearAll = [&](ERR_CODE code)
    {
        const juce::ScopedLock lock(document->mutex);
        for (const auto rate : designRates)
        {
            filters.setMinPhaseFIR(rate, nullptr);
            filters.setMinPhaseFIIR(rate, nullptr);
            clearMixedPhase(filters, rate);
        }
        return code;
    };

    // Copies the pointers, not the samples: responses is const, and the design call takes a
    // modifiable pointer array.
    std::vector<float*> imps = responses.imps;
    if (const ERR_CODE code = designMinPhaseFilters(imps.data(), responses.count(), responses.length, fs,
                                                    hasTarget ? &target : nullptr, &owner.set, firLengthMs);
        code != OK)
        return clearAll(code);

    std::vector<std::uint32_t> rates;
    for (const auto& [rate, record] : owner.set)
        rates.push_back(rate);
    // Rates are designed, stored and queued in ascending order, whatever order the set gives.
    std::sort(rates.begin(), rates.end());

    std::vector<RateDesign> designs;
    for (const auto rate : rates)
    {
        RateDesign design;
        design.rate = rate;
        design.minPhase.reset(owner.set[rate]);
        // Ownership has moved to design, so the slot is emptied to keep FilterSetOwner from
        // freeing the record as well.
        owner.set[rate] = nullptr;
        // A design that reported success but left this rate without a record still counts as a
        // failure.
        if (design.minPhase == nullptr)
            return clearAll(DESIGNMINPHASEFILTERS_INVALID_INPUT);

        // A copy of the time-correction FIR, taken under the lock.
        std::vector<float> timeCorrection;
        {
            const juce::ScopedLock lock(document->mutex);
            const auto& fir = filters.forRate(rate).timeCorrFIR;
            if (fir.items != nullptr && fir.size > 0)
                timeCorrection.assign(fir.items, fir.items + fir.size);
        }
        if (!timeCorrection.empty())
        {
            // Both lengths are rounded to the nearest sample: at 44100 Hz and 500 ms, taps is
            // 22050, and the 1 ms fade is 44 (44.1 + 0.5, cut).
            const int taps = static_cast<int>(static_cast<float>(rate) * (firLengthMs / 1000.0f) + 0.5f);
            const int fade = static_cast<int>(static_cast<float>(rate) * 0.001f + 0.5f);
            float* out = nullptr;
            const ERR_CODE code =
                fftfiltInto(design.minPhase->items, design.minPhase->size, timeCorrection.data(),
                            static_cast<int>(timeCorrection.size()), &out, taps);
            // Takes ownership before the code is checked, so that a block left by a failed call is
            // freed too. out stays usable for the window below.
            design.mixedPhase.reset(out);
            if (code != OK)
                return clearAll(code);
            if (const ERR_CODE faded = applyHalfWindow(out, taps, fade); faded != OK)
                return clearAll(faded);
            design.mixedPhaseLength = taps;
        }
        designs.push_back(std::move(design));
    }

    // Everything is designed: hand it over, then start the conversions.
    {
        // One lock spans all rates, so whoever takes it sees either the old filters of every rate
        // or the new ones, never a mixture.
        const juce::ScopedLock lock(document->mutex);
        for (auto& design : designs)
        {
            // The minimum-phase record is passed with get() and stays owned by design, which the
            // dump below relies on; the mixed-phase block is released to the document.
            filters.setMinPhaseFIR(design.rate, design.minPhase.get());
            if (design.mixedPhase != nullptr)
                filters.setMixedPhaseFIR(design.rate, design.mixedPhase.release(), design.mixedPhaseLength);
            else
                clearMixedPhase(filters, design.rate); // no conversion follows that would replace it
        }
    }
    for (const auto& design : designs)
    {
        const juce::String suffix = juce::String(design.rate) + "_" + juce::String(c);
        if (dump)
            dumpFloatsToTextFile("MinPhase_FIR_" + suffix, design.minPhase->items,
                                 static_cast<size_t>(design.minPhase->size));
        if (design.mixedPhaseLength > 0)
        {
            if (dump)
            {
                // The block belongs to the document now, so it is read back from there and only
                // under the lock.
                const juce::ScopedLock lock(document->mutex);
                const auto& fir = filters.forRate(design.rate).mixedPhaseFIR;
                dumpFloatsToTextFile("MixedPhase_FIR_" + suffix, fir.items, static_cast<size_t>(fir.size));
            }
            DspJobManager::getInstance()->addJob(
                new FIRtoFIIRMixedPhaseJob(groupId, c, document, design.rate), true);
        }
        DspJobManager::getInstance()->addJob(new FIRtoFIIRMinPhaseJob(groupId, c, document, design.rate),
                                             true);
    }
    return OK;
}
