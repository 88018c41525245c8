/*
 * Converts impulse responses to spectra, averages them, and builds a minimum-phase response from a
 * magnitude spectrum. Both spectrum functions zero-pad into one FFT workspace, take the power of
 * each bin and only then derive root, mean or decibels. Results go through a shared output rule: a
 * block the caller passes in is filled, a null one is allocated. A block allocated before a later
 * step fails stays in the caller's pointer, so it has to be released after an error too.
 */
#include "dsp/toolbox/ImpulseSpectrum.h"

#include "dsp/toolbox/FftPlans.h"
#include "dsp/toolbox/ToolboxAlloc.h"
#include "dsp/toolbox/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ovrintoolbox
{
namespace
{
// A non-null block is used as it is and its size cannot be checked here, so it must already hold
// count values.
float* outputBlock(float** out, int count)
{
    if (*out == nullptr)
        *out = allocArray<float>(count);
    return *out;
}

// The product is formed in 64 bits and capped, because doubling a large nBins would overflow int.
// 1025 bins give 2048.
int transformLength(int nBins)
{
    return static_cast<int>(std::min<int64_t>(2 * static_cast<int64_t>(nBins) - 2, INT32_MAX));
}
} // namespace

ERR_CODE imp2spectrum(const float* imp, int impLen, float** out, int nBins, bool toDb, bool power)
{
    if (imp == nullptr || out == nullptr || impLen <= 4 || nBins <= 4 || impLen > transformLength(nBins))
        return IMP2SPECTRUM_INVALID_INPUT;
    float* result = outputBlock(out, nBins);
    if (result == nullptr)
        return IMP2SPECTRUM_MEM_ALLOC_ERR;
    const FftWorkspace work(transformLength(nBins), 1);
    if (const ERR_CODE missing = work.check(IMP2SPECTRUM_FFT_MEM_ALLOC_ERR, IMP2SPECTRUM_FFT_SETUP_ERR);
        missing != OK)
        return missing;

    work.forwardPadded(imp, impLen, 0);
    vm::powerOf(work.spectrum(0), result, nBins);
    if (!power)
        for (int k = 0; k < nBins; ++k)
            result[k] = std::sqrt(result[k]);
    // The offset keeps log10 away from zero. An empty bin ends at 10 x log10(1e-9) = -90 dB for
    // power and at -180 dB for magnitude.
    if (toDb)
    {
        const float factor = power ? 10.0f : 20.0f;
        for (int k = 0; k < nBins; ++k)
            result[k] = factor * std::log10(result[k] + 1e-9f);
    }
    return OK;
}

ERR_CODE imp2spectrumSet(float** imps, int nImps, int impLen, float** out, int nBins, bool power)
{
    // The null scan comes last because it relies on imps being non-null and nImps being positive.
    if (imps == nullptr || out == nullptr || nImps < 1 || impLen < 5 || nBins < 5 ||
        impLen > transformLength(nBins) || std::any_of(imps, imps + nImps, [](float* p) { return !p; }))
        return IMP2SPECTRUM_INVALID_INPUT;
    float* result = outputBlock(out, nBins);
    if (result == nullptr)
        return IMP2SPECTRUM_MEM_ALLOC_ERR;
    OtbPtr<float> power2 = makeOtbArray<float>(nBins);
    if (!power2)
        return IMP2SPECTRUM_MEM_ALLOC_ERR;
    const FftWorkspace work(transformLength(nBins), 1);
    if (const ERR_CODE missing = work.check(IMP2SPECTRUM_FFT_MEM_ALLOC_ERR, IMP2SPECTRUM_FFT_SETUP_ERR);
        missing != OK)
        return missing;

    // result is the running sum, so a block supplied by the caller must be cleared first.
    std::fill(result, result + nBins, 0.0f);
    for (int r = 0; r < nImps; ++r)
    {
        work.forwardPadded(imps[r], impLen, 0);
        vm::powerOf(work.spectrum(0), power2.get(), nBins);
        vm::add(power2.get(), result, nBins);
    }
    const float inverseCount = 1.0f / static_cast<float>(nImps);
    // The mean is taken over power and the root follows it: magnitudes 3 and 4 give sqrt((9 + 16)
    // / 2) = 3.54, not 3.5.
    for (int k = 0; k < nBins; ++k)
        result[k] = power ? result[k] * inverseCount : std::sqrt(result[k] * inverseCount);
    return OK;
}

ERR_CODE impAvg(float** imps, int nImps, int len, float** out)
{
    if (out == nullptr)
        return IMPAVG_INVALID_INPUT;
    // With len 5 this allocates a block and the check below still returns the invalid-input code,
    // leaving the block with the caller.
    if (*out == nullptr && len > 0)
    {
        *out = allocArray<float>(len);
        if (*out == nullptr)
            return IMPAVG_MEM_ALLOC_ERR;
    }
    if (imps == nullptr || nImps <= 0 || len <= 9 || *out == nullptr ||
        std::any_of(imps, imps + nImps, [](float* p) { return !p; }))
        return IMPAVG_INVALID_INPUT;
    float* result = *out;
    std::copy(imps[0], imps[0] + len, result);
    for (int r = 1; r < nImps; ++r)
        vm::add(imps[r], result, len);
    vm::scale(result, len, 1.0f / static_cast<float>(nImps));
    return OK;
}

ERR_CODE magn2minphase(const float* magn, int nBins, float** out, const int* outLen)
{
    if (magn == nullptr || out == nullptr || outLen == nullptr || nBins < 32 || *outLen < 32 ||
        *outLen > transformLength(nBins))
        return MAGN2MINPHASE_INVALID_INPUT;
    const int n = transformLength(nBins);
    const int count = *outLen;
    ComplexBuffer spectrum(static_cast<size_t>(nBins));
    RealBuffer time(static_cast<size_t>(n));
    if (!spectrum || !time)
        return MAGN2MINPHASE_FFT_MEM_ALLOC_ERR;
    float* result = outputBlock(out, count);
    if (result == nullptr)
        return MAGN2MINPHASE_MEM_ALLOC_ERR;
    std::fill(result, result + count, 0.0f);
    const RealFft fft(n);
    if (!fft.valid())
        return MAGN2MINPHASE_FFT_SETUP_ERR;

    // Real cepstrum of the log magnitude, quiet bins (exact zeros too) clamped to the floor.
    const float floor = minimumPhaseMagnitudeFloor(*std::max_element(magn, magn + nBins));
    // A zero imaginary part makes the inverse transform a real, even sequence, which the folding
    // below relies on.
    for (int k = 0; k < nBins; ++k)
        spectrum[static_cast<size_t>(k)] = {std::log(std::max(magn[k], floor)), 0.0f};
    fft.inverse(spectrum.get(), time.get());
    const float scale = 1.0f / static_cast<float>(n);
    float* c = time.get();
    // Fold the anticausal part onto the causal one; the 1/N is folded in with it.
    c[0] *= scale;
    // Index 0 and index n / 2 have no mirror image and count once. For n = 8 and 5 bins, c[1] to
    // c[3] are doubled, c[0] and c[4] are not, and c[5] to c[7] become zero.
    for (int k = 1; k < nBins - 1; ++k)
        c[k] *= 2.0f * scale;
    c[nBins - 1] *= scale;
    std::fill(c + nBins, c + n, 0.0f);

    fft.forward(c, spectrum.get());
    // After folding, the real part is still the log magnitude and the imaginary part is the
    // minimum phase, so the complex exponential gives the wanted spectrum.
    for (int k = 0; k < nBins; ++k)
    {
        const std::complex<float> v = spectrum[static_cast<size_t>(k)];
        const float magnitude = std::exp(v.real());
        spectrum[static_cast<size_t>(k)] = {magnitude * std::cos(v.imag()), magnitude * std::sin(v.imag())};
    }
    fft.inverse(spectrum.get(), time.get());
    for (int i = 0; i < count; ++i)
        result[i] = time[static_cast<size_t>(i)] * scale;
    return OK;
}

} // namespace ovrintoolbox
