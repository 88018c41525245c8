#include "dsp/toolbox/Fir2Fiir.h"

#include "dsp/toolbox/ArrayHelpers.h"
#include "dsp/toolbox/Fir2FiirSteps.h"
#include "dsp/toolbox/ToolboxAlloc.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace ovrintoolbox
{

namespace
{
using namespace fir2fiir_steps;

struct FiirReleaser
{
    void operator()(FIIR_FILTER_tag* filter) const { fiirRelease(filter); }
};
using FiirPtr = std::unique_ptr<FIIR_FILTER_tag, FiirReleaser>;

bool isValidInput(const float* fir, int count, int sectionCount, int firTaps, int fs,
                  FIIR_FILTER_tag* const* filterOut, float* const* impulseOut, int impulseLength)
{
    return fir != nullptr && filterOut != nullptr && count >= 8 && isSupportedSampleRate(fs) &&
           firTaps >= 0 && sectionCount >= 1 && sectionCount <= largestSectionCount &&
           count - firTaps >= 0.08 * fs && (impulseLength <= 0 || impulseOut != nullptr);
}

/** A conversion's tail, warped and decomposed once for every section count fitted. */
struct TailModel
{
    const float* tail = nullptr;
    int length = 0;
    double lambda = 0.0;
    HankelDecomposition decomposition;
};

ERR_CODE decomposeTail(const float* tail, int length, int sectionCount, int fs, TailModel& model)
{
    model.tail = tail;
    model.length = length;
    model.lambda = warpingCoefficient(fs);
    std::vector<double> warped;
    try
    {
        warped.resize(warpedLength);
    }
    catch (const std::bad_alloc&)
    {
        return WARPIMPULSERESPONSE_MEM_ALLOC_ERR;
    }
    if (const ERR_CODE code = warpImpulseResponse(tail, length, model.lambda, warped.data()); code != OK)
        return code;
    return decomposeHankel(warped.data(), 2 * sectionCount - 2, model.decomposition);
}

/** A filter of the FIR part (firTaps taps of fir) and these sections, ready to run. */
ERR_CODE assembleFilter(const float* fir, int firTaps, const std::vector<Section>& sections, FiirPtr& filter)
{
    filter.reset(fiirCreate());
    if (!filter)
        return FIR2FIIR_MEM_ALLOC_ERR;
    for (const auto& s : sections)
        if (!fiirAddSection(filter.get(), s.a1, s.a2, s.b0, s.b1))
            return FIR2FIIR_FIIR_ADD_BQ_ERR;
    if (!fiirSetFIR(filter.get(), fir, static_cast<unsigned>(firTaps)))
        return FIR2FIIR_FIIR_SET_FIR_ERR;
    if (!fiirPrepareSections(filter.get()))
        return FIR2FIIR_FIIR_COOK_ERR;
    return OK;
}

/** The filter of the tail model of this order: the FIR part and sectionCount sections, those the
    order leaves unused empty. */
ERR_CODE filterAtOrder(const float* fir, int firTaps, const TailModel& model, int order, int sectionCount,
                       FiirPtr& filter)
{
    std::vector<std::complex<double>> warpedPoles;
    if (const ERR_CODE code = reducedModelPoles(model.decomposition, order, warpedPoles); code != OK)
        return code;
    const auto poles = unwarpPoles(warpedPoles, model.lambda);
    if (poles.empty())
        return FIR2FIIR_POLE_SCALING_FAILED;
    std::vector<std::complex<double>> residues;
    std::complex<double> direct;
    if (const ERR_CODE code = fitResidues(model.tail, model.length, poles, residues, direct); code != OK)
        return code;
    std::vector<Section> sections;
    if (const ERR_CODE code = makeSections(poles, residues, direct, sectionCount, sections); code != OK)
        return code;
    return assembleFilter(fir, firTaps, sections, filter);
}

/** The filter's response to a unit impulse over length samples, the filter left untouched. */
ERR_CODE impulseResponse(const FIIR_FILTER_tag& filter, float* impulse, int length)
{
    return fiirImpulseResponse(&filter, impulse, static_cast<unsigned>(length)) ? OK : FIR2FIIR_MEM_ALLOC_ERR;
}

/** The impulse output: the caller's buffer, or a new one when it passed none. */
bool prepareImpulseOutput(float** impulseOut, int impulseLength)
{
    if (impulseLength > 0 && *impulseOut == nullptr)
        *impulseOut = allocArray<float>(impulseLength);
    return impulseLength <= 0 || *impulseOut != nullptr;
}

/** The section counts fitted for a device of sectionCount sections: that count, then about a fifth
    fewer each time down to 2. Counts whose model order the singular values already cap give the
    same fit as the device's count and are left out. */
std::vector<int> fittedSectionCounts(int sectionCount, int decomposedOrder)
{
    std::vector<int> counts{sectionCount};
    for (int count = sectionCount; count > 2;)
    {
        count = std::min(count - 1, count * 4 / 5);
        if (2 * count - 2 < decomposedOrder)
            counts.push_back(count);
    }
    return counts;
}

/** The FIR part alone, its sectionCount sections empty: what a device keeps of the FIR when its
    sections leave no room for a pole. */
ERR_CODE tapsAloneFilter(const float* fir, int firTaps, int sectionCount, FiirPtr& filter)
{
    return assembleFilter(fir, firTaps, std::vector<Section>(static_cast<size_t>(sectionCount)), filter);
}

/** How close a judged filter stands to its FIR: its verdict, then the largest of its figures as a
    share of the bound it is judged by on the device. The smaller, the closer. */
struct Closeness
{
    FiirVerdict verdict = FiirVerdict::refused;
    double share = std::numeric_limits<double>::infinity();

    bool operator<(const Closeness& other) const
    {
        return verdict != other.verdict ? verdict < other.verdict : share < other.share;
    }
};

Closeness closenessOf(const Fir2FiirJudgedFit& judged, int sectionCount)
{
    if (!judged.departure || !judged.responseErrorDb)
        return {};
    const double share = fiirShareOfBounds(*judged.departure, *judged.responseErrorDb, sectionCount);
    return {judged.judgement.verdict, std::isnan(share) ? std::numeric_limits<double>::infinity() : share};
}
} // namespace

ERR_CODE fir2fiir(const float* fir, int count, int sectionCount, int firTaps, int fs,
                  FIIR_FILTER_tag** filterOut, float** impulseOut, int impulseLength)
{
    if (!isValidInput(fir, count, sectionCount, firTaps, fs, filterOut, impulseOut, impulseLength))
        return FIR2FIIR_INVALID_INPUT;
    *filterOut = nullptr;
    if (!prepareImpulseOutput(impulseOut, impulseLength))
        return FIR2FIIR_MEM_ALLOC_ERR;

    TailModel model;
    if (const ERR_CODE code = decomposeTail(fir + firTaps, count - firTaps, sectionCount, fs, model);
        code != OK)
        return code;
    FiirPtr filter;
    if (const ERR_CODE code =
            filterAtOrder(fir, firTaps, model, model.decomposition.order, sectionCount, filter);
        code != OK)
        return code;
    if (impulseLength > 0)
    {
        if (const ERR_CODE code = impulseResponse(*filter, *impulseOut, impulseLength); code != OK)
            return code;
    }
    *filterOut = filter.release();
    return OK;
}

ERR_CODE fir2fiirClosest(const float* fir, int count, int sectionCount, int firTaps, int fs, double lowestHz,
                         FIIR_FILTER_tag** filterOut, float** impulseOut, int impulseLength,
                         Fir2FiirJudgedFit& judged)
{
    judged = Fir2FiirJudgedFit{};
    if (impulseLength < 1 ||
        !isValidInput(fir, count, sectionCount, firTaps, fs, filterOut, impulseOut, impulseLength))
        return FIR2FIIR_INVALID_INPUT;
    *filterOut = nullptr;
    if (!prepareImpulseOutput(impulseOut, impulseLength))
        return FIR2FIIR_MEM_ALLOC_ERR;

    // The fit takes one section for its direct term, so one section leaves it no pole: the FIR part
    // alone is kept and judged like any conversion (a fit of two sections departs about as much).
    if (sectionCount == 1)
    {
        FiirPtr filter;
        if (const ERR_CODE code = tapsAloneFilter(fir, firTaps, sectionCount, filter); code != OK)
            return code;
        if (const ERR_CODE code = impulseResponse(*filter, *impulseOut, impulseLength); code != OK)
            return code;
        judged.departure = fiirDeparture(fir, count, *impulseOut, impulseLength, fs, lowestHz);
        judged.responseErrorDb = fiirResponseErrorDb(fir, count, *impulseOut, impulseLength);
        if (judged.departure && judged.responseErrorDb)
            judged.judgement = judgeFiirConversion(*judged.departure, *judged.responseErrorDb, sectionCount);
        *filterOut = filter.release();
        return OK;
    }
    TailModel model;
    if (const ERR_CODE code = decomposeTail(fir + firTaps, count - firTaps, sectionCount, fs, model);
        code != OK)
        return code;
    const int decomposedOrder = model.decomposition.order;
    ERR_CODE firstCode = OK;
    FiirPtr best;
    Closeness bestCloseness;
    std::vector<float> impulse;
    try
    {
        impulse.resize(static_cast<size_t>(impulseLength));
    }
    catch (const std::bad_alloc&)
    {
        return FIR2FIIR_MEM_ALLOC_ERR;
    }
    for (const int fitted : fittedSectionCounts(sectionCount, decomposedOrder))
    {
        FiirPtr filter;
        const ERR_CODE code = filterAtOrder(fir, firTaps, model, std::min(decomposedOrder, 2 * fitted - 2),
                                            sectionCount, filter);
        if (code != OK)
        {
            if (fitted == sectionCount)
                firstCode = code;
            continue;
        }
        if (const ERR_CODE impulseCode = impulseResponse(*filter, impulse.data(), impulseLength);
            impulseCode != OK)
        {
            if (fitted == sectionCount)
                firstCode = impulseCode;
            continue;
        }
        Fir2FiirJudgedFit candidate;
        candidate.fittedSections = fitted;
        candidate.departure = fiirDeparture(fir, count, impulse.data(), impulseLength, fs, lowestHz);
        candidate.responseErrorDb = fiirResponseErrorDb(fir, count, impulse.data(), impulseLength);
        if (candidate.departure && candidate.responseErrorDb)
            candidate.judgement =
                judgeFiirConversion(*candidate.departure, *candidate.responseErrorDb, sectionCount);
        const Closeness closeness = closenessOf(candidate, sectionCount);
        if (!best || closeness < bestCloseness)
        {
            best = std::move(filter);
            bestCloseness = closeness;
            judged = candidate;
            std::copy(impulse.begin(), impulse.end(), *impulseOut);
        }
    }
    if (!best)
        return firstCode;
    *filterOut = best.release();
    return OK;
}

} // namespace ovrintoolbox
