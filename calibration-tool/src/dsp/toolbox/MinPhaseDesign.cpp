/*
 * Turns the measured impulse responses of a channel into correction FIRs, one per requested sample
 * rate. designMinPhaseFilters computes a single correction magnitude at the project rate, and each
 * rate derives its FIR from that shared array, moved to the new rate first where the two differ.
 * Values are powers until the square root that ends correctionMagnitude, so smoothing, target and
 * clipping have to come before it. A failure at one rate discards the FIRs already made.
 */
#include "dsp/toolbox/MinPhaseDesign.h"

#include "dsp/toolbox/ArrayHelpers.h"
#include "dsp/toolbox/ImpulseSpectrum.h"
#include "dsp/toolbox/SpectrumShaping.h"
#include "dsp/toolbox/TargetCurve.h"
#include "dsp/toolbox/ToolboxAlloc.h"

#include <algorithm>
#include <cmath>

namespace ovrintoolbox
{

namespace
{
constexpr float smoothingOctaves = 0.125f;
constexpr float powerFloor = 1.1920929e-7f; // 2^-23
constexpr float fadeMs = 25.0f;

/** Frees every FIR stored so far, so that the caller sees all rates or none. */
void clearFilters(MinPhaseFilterSet& filters)
{
    // The keys stay and the values return to null; entries the design loop had not reached are
    // null already and are skipped.
    for (auto& [rate, record] : filters)
    {
        if (record != nullptr)
        {
            otb_free(record->items);
            delete record;
            record = nullptr;
        }
    }
}

/** The correction magnitude at the project rate, B bins: steps from the mean power to the square root. */
ERR_CODE correctionMagnitude(float** imps, int count, int len, int fs, const targetParamS* target, float* p,
                             int bins)
{
    if (const ERR_CODE code = imp2spectrumSet(imps, count, len, &p, bins, true); code != OK)
        return code;
    // Since *out equals the source, octMagnSmooth works in place and p still points at the
    // caller's array.
    const ERR_CODE smoothing = octMagnSmooth(p, bins, &p, smoothingOctaves);
    for (int k = 0; k < bins; ++k)
        p[k] = std::max(p[k], powerFloor);
    if (smoothing != OK)
        return smoothing;
    if (const ERR_CODE code = targetParams2Spectrum(p, bins, target, fs); code != OK)
        return code;
    for (int k = 0; k < bins; ++k)
        p[k] = 1.0f / p[k];
    // In "pwr" mode the limits are levels of 10 log10: up to 7 dB passes unchanged, 7 to 14 dB
    // follows a cubic, and from 14 dB on the result is 10 dB. A power of 2 (3 dB) stays 2; 100 (20
    // dB) becomes 10, a magnitude of about 3.16.
    if (const ERR_CODE code = softClipSpectrum(&p, bins, "pwr", 7.0f, 14.0f, 10.0f); code != OK)
        return code;
    for (int k = 0; k < bins; ++k)
        p[k] = std::sqrt(p[k]);
    return OK;
}

/** One rate's minimum-phase FIR from the correction magnitude at the project rate. */
ERR_CODE designForRate(const float* magnitude, int bins, int fs, unsigned rate, float firLengthMs,
                       Vector<float>*& record)
{
    const int taps = static_cast<int>(static_cast<float>(rate) * firLengthMs / 1000.0f + 0.5f);
    OtbPtr<float> spectrum;
    int rateBins = bins;
    if (static_cast<int>(rate) == fs)
    {
        spectrum = makeOtbArray<float>(bins);
        if (!spectrum)
            return DESIGNMINPHASEFILTERS_MEM_ALLOC_ERR;
        std::copy(magnitude, magnitude + bins, spectrum.get());
    }
    else
    {
        float* moved = nullptr;
        const ERR_CODE code =
            changeSpectrumSampleRate(magnitude, bins, fs, static_cast<int>(rate), &moved, rateBins);
        spectrum.reset(moved);
        if (code != OK)
            return code;
    }

    float* fir = nullptr;
    ERR_CODE code = magn2minphase(spectrum.get(), rateBins, &fir, &taps);
    OtbPtr<float> owned(fir);
    if (code != OK)
        return code;
    // At 48000 Hz this gives 1200 samples. applyHalfWindow rejects a fade longer than the FIR, so
    // a firLengthMs of 10 (480 taps) ends in its error code.
    const int fade = static_cast<int>(static_cast<float>(rate) * fadeMs / 1000.0f + 0.5f);
    if (code = applyHalfWindow(fir, taps, fade); code != OK)
        return code;
    record = new Vector<float>{taps, owned.release()};
    return OK;
}
} // namespace

ERR_CODE changeSpectrumSampleRate(const float* spectrum, int bins, int fs, int toRate, float** out,
                                  int& outBins)
{
    if (spectrum == nullptr || out == nullptr || bins % 2 == 0 || !isSupportedSampleRate(fs) ||
        !isSupportedSampleRate(toRate))
        return CHANGESPECTRUMSAMPLERATE_INVALID_INPUT;
    // Keeping the bin spacing, 513 bins at 48000 Hz (46.875 Hz apart) become 1025 at 96000 Hz.
    const int newBins = static_cast<int>(toRate * (2.0 * (bins - 1) / fs) * 0.5 + 1.0);
    float* moved = allocArray<float>(newBins);
    if (moved == nullptr)
        return CHANGESPECTRUMSAMPLERATE_MEM_ALLOC_ERROR;
    const int copied = std::min(bins, newBins);
    std::copy(spectrum, spectrum + copied, moved);
    // For a lower rate copied equals newBins, so this range is empty.
    std::fill(moved + copied, moved + newBins, spectrum[bins - 1]);
    *out = moved;
    outBins = newBins;
    return OK;
}

ERR_CODE designMinPhaseFilters(float** imps, int count, int len, int fs, const targetParamS* target,
                               MinPhaseFilterSet* filters, float firLengthMs)
{
    const int n = nextFftSize(2 * fs);
    const int bins = n / 2 + 1;
    if (count < 1 || len < 16 || len > n || !isSupportedSampleRate(fs) || target == nullptr ||
        imps == nullptr || !(firLengthMs >= 1.0f) || filters == nullptr || filters->empty())
        return DESIGNMINPHASEFILTERS_INVALID_INPUT;
    for (int r = 0; r < count; ++r)
        if (imps[r] == nullptr)
            return DESIGNMINPHASEFILTERS_INVALID_INPUT;

    OtbPtr<float> magnitude = makeOtbArray<float>(bins);
    if (!magnitude)
        return DESIGNMINPHASEFILTERS_MEM_ALLOC_ERR;
    if (const ERR_CODE code = correctionMagnitude(imps, count, len, fs, target, magnitude.get(), bins);
        code != OK)
        return code;

    // Values must be null on entry: a record is overwritten without being freed, and a failure
    // deletes whatever non-null records the set holds.
    for (auto& [rate, record] : *filters)
    {
        if (const ERR_CODE code = designForRate(magnitude.get(), bins, fs, rate, firLengthMs, record);
            code != OK)
        {
            clearFilters(*filters);
            return code;
        }
    }
    return OK;
}

} // namespace ovrintoolbox
