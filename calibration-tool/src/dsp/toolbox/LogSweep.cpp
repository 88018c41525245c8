#include "dsp/toolbox/LogSweep.h"

#include "dsp/toolbox/ArrayHelpers.h"
#include "dsp/toolbox/SpectrumShaping.h"
#include "dsp/toolbox/ToolboxAlloc.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ovrintoolbox
{
namespace
{
bool validSweepArguments(int sweepSamples, int silenceSamples, int sampleRate, double startHz, double endHz,
                         double fadeOutHz)
{
    if (!isSupportedSampleRate(sampleRate) || !(startHz <= endHz) || !(startHz >= 0.1) ||
        !(endHz <= 0.5 * sampleRate) || sweepSamples < 8 || silenceSamples < 0 ||
        static_cast<long long>(sweepSamples) > 20LL * sampleRate || !(fadeOutHz <= sampleRate / 2))
        return false;
    // A sweep that does not sweep has no rate of growth, and a fade must start after the sweep does.
    if (startHz == endHz)
        return false;
    if (fadeOutHz > 1.0 && !(endHz - fadeOutHz > startHz))
        return false;
    return static_cast<long long>(sweepSamples) + silenceSamples <= INT32_MAX;
}
} // namespace

ERR_CODE generateLogSweep(Vector<float>* out, int sweepSamples, int silenceSamples, int sampleRate,
                          double startHz, double endHz, double fadeOutHz)
{
    if (out == nullptr ||
        !validSweepArguments(sweepSamples, silenceSamples, sampleRate, startHz, endHz, fadeOutHz))
        return GENERATELOGSWEEP_INVALID_INPUT;

    const int total = sweepSamples + silenceSamples;
    OtbPtr<float> result = makeOtbArray<float>(total);
    if (!result)
        return GENERATELOGSWEEP_MEM_ALLOC_ERR;

    const double n = sweepSamples;
    const double w1 = 2.0 * std::numbers::pi * startHz;
    const double logRatio = std::log(endHz / startHz);
    const double phaseScale = w1 * n / (sampleRate * logRatio);
    const double growth = logRatio / (n - 1.0);
    // exp(i growth) is taken exactly at the start of every run of 64 samples and advanced by one
    // factor inside the run, which keeps its relative error near 64 rounding steps.
    constexpr int run = 64;
    const double perSample = std::exp(growth);
    for (int start = 0; start < sweepSamples; start += run)
    {
        double rise = std::exp(start * growth);
        const int end = std::min(sweepSamples, start + run);
        for (int i = start; i < end; ++i, rise *= perSample)
            result[i] = static_cast<float>(std::sin(phaseScale * (rise - 1.0)));
    }
    std::fill(result.get() + sweepSamples, result.get() + total, 0.0f);

    if (fadeOutHz > 1.0)
    {
        const double fadeStart = n * std::log((endHz - fadeOutHz) / startHz) / logRatio;
        const long long k0 = std::llround(fadeStart);
        const ERR_CODE faded =
            applyHalfWindow(result.get(), sweepSamples, static_cast<int>(sweepSamples - k0));
        if (faded != OK)
            return faded;
    }

    otb_free(out->items);
    out->items = result.release();
    out->size = total;
    return OK;
}

} // namespace ovrintoolbox
