/*
 * Recomputes the conversion remark of each stored FIIR filter in three phases, so that the
 * document's lock is not held during the filtering. The filters are first copied under the lock,
 * then each copy's impulse response is judged against its FIR, and finally the lock is taken again
 * to write the remark. The address of the original filter ties the phases together: a remark is
 * written where the document still holds that same filter.
 */
#include "dsp/jobs/StoredFiirRemarks.h"

#include "dsp/jobs/FIRtoFIIRJobs.h"
#include "dsp/toolbox/FiirResponseCheck.h"
#include "dsp/toolbox/FiirResponseCheckBounds.h"
#include "model/records/FiirText.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <memory>
#include <optional>
#include <vector>

using namespace ovrintoolbox;

namespace
{
using Remark = ovrin::FiltersForSampleRate::FiirConversionRemark;

// Lets unique_ptr free a filter with the toolbox's own release function, not with delete.
struct FiirRelease
{
    void operator()(FIIR_FILTER_tag* filter) const { fiirRelease(filter); }
};
using FiirCopy = std::unique_ptr<FIIR_FILTER_tag, FiirRelease>;

/** One stored FIIR filter: where it is, which object it was, and a copy of it to run. */
struct StoredFiir
{
    std::uint32_t channel = 0;
    std::uint32_t rate = 0;
    FiirConversionKind kind = FiirConversionKind::mixedPhase;
    // Used for comparison alone and never dereferenced, because the document may replace the
    // filter once the lock is gone.
    const FIIR_FILTER_tag* stored = nullptr;
    FiirCopy copy;
};

std::vector<StoredFiir> copiesOfTheStoredFilters(ovrin::OvrinDocument& document)
{
    std::vector<StoredFiir> stored;
    // Held for the whole scan, so that no record or filter changes between reading its pointer and
    // copying it.
    const juce::ScopedLock lock(document.mutex);
    const auto channels = document.channels.get();
    for (std::uint32_t c = 0; c < channels; ++c)
        for (const auto& [rate, record] : document.getChannelFilters(c).filters)
        {
            if (record == nullptr)
                continue;
            for (const auto kind : {FiirConversionKind::mixedPhase, FiirConversionKind::minPhase})
            {
                const auto* filter =
                    kind == FiirConversionKind::mixedPhase ? record->mixedPhaseFIIR : record->minPhaseFIIR;
                if (filter == nullptr)
                    continue;
                // The copy is made by writing the filter as text and reading it back. One that
                // does not come back is left out, and its remark stays untouched.
                FiirCopy copy(ovrin::fiirFromText(ovrin::fiirToText(filter)));
                if (copy != nullptr)
                    stored.push_back({c, rate, kind, filter, std::move(copy)});
            }
        }
    return stored;
}

/** The remark the conversion gave this filter: none where it stands within the usual bounds or
    cannot be judged. */
std::optional<Remark> remarkOf(ovrin::OvrinDocument& document, StoredFiir& filter)
{
    // Without a FIR there is nothing to compare with, so the result is no remark.
    const auto fir = FIRtoFIIRJobBase::firWithOverrides(document, filter.channel, filter.rate, filter.kind);
    if (fir.empty())
        return std::nullopt;
    // As many samples as the rate, which is one second of response.
    const int length = static_cast<int>(filter.rate);
    std::vector<float> response(static_cast<size_t>(length));
    if (!fiirImpulseResponse(filter.copy.get(), response.data(), static_cast<unsigned>(length)))
        return std::nullopt;
    const int firLength = static_cast<int>(fir.size());
    const auto departure =
        fiirDeparture(fir.data(), firLength, response.data(), length, static_cast<int>(filter.rate),
                      FIRtoFIIRJobBase::checkedLowestHz(document, filter.channel));
    const auto error = fiirResponseErrorDb(fir.data(), firLength, response.data(), length);
    if (!departure || !error)
        return std::nullopt;
    const auto [taps, sections] = fiirLayout(document, filter.rate);
    const auto judgement = judgeFiirConversion(*departure, *error, sections);
    // A refused filter gets a warning in the log but no remark; it stays in the document.
    if (judgement.verdict == FiirVerdict::refused)
        LOG4CPLUS_WARN(log4cplus::Logger::getRoot(),
                       "Ch " << filter.channel + 1u << ": the stored FIIR filter at " << filter.rate
                             << " Hz departs from its FIR more than a conversion of this version stores");
    if (judgement.verdict != FiirVerdict::standsWithRemark)
        return std::nullopt;
    // The layout yields taps before sections, whereas the remark takes sections first.
    return Remark{judgement.deviation.deviationDb, judgement.deviation.atHz, sections, taps};
}
} // namespace

void workOutStoredFiirRemarks(ovrin::OvrinDocument& document)
{
    for (auto& filter : copiesOfTheStoredFilters(document))
    {
        // Worked out before the lock below is taken, since this is the slow part.
        const auto remark = remarkOf(document, filter);
        const juce::ScopedLock lock(document.mutex);
        auto& record = document.getChannelFilters(filter.channel).forRate(filter.rate);
        // A filter converted again meanwhile has its own remark.
        if (filter.kind == FiirConversionKind::mixedPhase && record.mixedPhaseFIIR == filter.stored)
            record.mixedPhaseFIIRRemark = remark;
        // An empty remark is assigned too, which clears an earlier one.
        if (filter.kind == FiirConversionKind::minPhase && record.minPhaseFIIR == filter.stored)
            record.minPhaseFIIRRemark = remark;
    }
}
