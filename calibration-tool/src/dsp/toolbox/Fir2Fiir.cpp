#include "dsp/toolbox/Fir2Fiir.h"

#include "dsp/toolbox/ArrayHelpers.h"
#include "dsp/toolbox/Fir2FiirSteps.h"
#include "dsp/toolbox/ToolboxAlloc.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace ovrintoolbox
{

namespace
{
struct FiirReleaser
{
    void operator()(FIIR_FILTER_tag* filter) const { fiirRelease(filter); }
};
using FiirPtr = std::unique_ptr<FIIR_FILTER_tag, FiirReleaser>;

ERR_CODE fitTail(const float* tail, int tailLength, int sectionCount, int fs,
                 std::vector<fir2fiir_steps::Section>& sections)
{
    using namespace fir2fiir_steps;
    const double lambda = warpingCoefficient(fs);
    std::vector<double> warped;
    try
    {
        warped.resize(warpedLength);
    }
    catch (const std::bad_alloc&)
    {
        return WARPIMPULSERESPONSE_MEM_ALLOC_ERR;
    }
    if (const ERR_CODE code = warpImpulseResponse(tail, tailLength, lambda, warped.data()); code != OK)
        return code;
    SubspaceModel model;
    if (const ERR_CODE code = findWarpedPoles(warped.data(), 2 * sectionCount - 2, model); code != OK)
        return code;
    const auto poles = unwarpPoles(model.warpedPoles, lambda);
    if (poles.empty())
        return FIR2FIIR_POLE_SCALING_FAILED;
    std::vector<std::complex<double>> residues;
    std::complex<double> direct;
    if (const ERR_CODE code = fitResidues(tail, tailLength, poles, residues, direct); code != OK)
        return code;
    return makeSections(poles, residues, direct, sectionCount, sections);
}
} // namespace

ERR_CODE fir2fiir(const float* fir, int count, int sectionCount, int firTaps, int fs,
                  FIIR_FILTER_tag** filterOut, float** impulseOut, int impulseLength)
{
    if (fir == nullptr || filterOut == nullptr || count < 8 || !isSupportedSampleRate(fs) || firTaps < 0 ||
        sectionCount < 1 || sectionCount > fir2fiir_steps::largestSectionCount ||
        count - firTaps < 0.08 * fs || (impulseLength > 0 && impulseOut == nullptr))
        return FIR2FIIR_INVALID_INPUT;
    *filterOut = nullptr;

    FiirPtr filter(fiirCreate());
    if (!filter)
        return FIR2FIIR_MEM_ALLOC_ERR;
    if (impulseLength > 0 && *impulseOut == nullptr)
    {
        *impulseOut = allocArray<float>(impulseLength);
        if (*impulseOut == nullptr)
            return FIR2FIIR_MEM_ALLOC_ERR;
    }

    std::vector<fir2fiir_steps::Section> sections;
    if (const ERR_CODE code = fitTail(fir + firTaps, count - firTaps, sectionCount, fs, sections); code != OK)
        return code;
    for (const auto& s : sections)
        if (!fiirAddSection(filter.get(), s.a1, s.a2, s.b0, s.b1))
            return FIR2FIIR_FIIR_ADD_BQ_ERR;
    if (!fiirSetFIR(filter.get(), fir, static_cast<unsigned>(firTaps)))
        return FIR2FIIR_FIIR_SET_FIR_ERR;
    if (!fiirPrepareSections(filter.get()))
        return FIR2FIIR_FIIR_COOK_ERR;

    if (impulseLength > 0)
    {
        float* impulse = *impulseOut;
        std::fill(impulse, impulse + impulseLength, 0.0f);
        impulse[0] = 1.0f;
        filter->process(filter.get(), impulse, impulse, static_cast<unsigned>(impulseLength), 0, 1);
        fiirReset(filter.get());
    }
    *filterOut = filter.release();
    return OK;
}

} // namespace ovrintoolbox
