/*
 * Checks and prepares measurement data: it judges recordings, locates each channel's response,
 * aligns responses by delay, builds all-pass impulse responses and tests microphone curves. The
 * functions can be called independently and share no state beyond a small peak search. Arguments
 * are checked before the main work, and a failure is reported through a function-specific code or
 * false. Several functions write into storage owned by the caller, so what that storage holds
 * after an error depends on how far the function got.
 */
#include "dsp/toolbox/MeasurementAnalysis.h"

#include "dsp/toolbox/ArrayHelpers.h"
#include "dsp/toolbox/Biquad.h"
#include "dsp/toolbox/ClipCount.h"
#include "dsp/toolbox/Fftfilt.h"
#include "dsp/toolbox/ImpulseSpectrum.h"
#include "dsp/toolbox/SpectrumShaping.h"
#include "dsp/toolbox/ToolboxAlloc.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace ovrintoolbox
{
namespace
{
// Index of the first largest absolute value.
int firstAbsMax(const float* values, int count)
{
    // The strict comparison keeps the first of equal peaks: -3 followed by 3 gives index 0. A
    // count of 0 also returns 0, so callers need at least one value.
    int best = 0;
    for (int i = 1; i < count; ++i)
        if (std::fabs(values[i]) > std::fabs(values[best]))
            best = i;
    return best;
}
} // namespace

ERR_CODE checkRec(const float* rec, int count)
{
    if (rec == nullptr)
        return CHECKREC_INVALID_INPUT;
    if (count <= 0)
        return CHECKREC_REC_LEVEL_TOO_LOW;
    ClipCount clips;
    double sumOfSquares = 0.0;
    float peak = 0.0f;
    for (int i = 1; i < count; ++i)
    {
        const float x = rec[i];
        // NaN has to be caught here: std::max would drop it from the peak, and a NaN rms would
        // make the level comparison below false.
        if (std::isnan(x))
            return CHECKREC_RECORDING_CONTAINS_NAN;
        clips.add(ClipCount::isClipped(x));
        sumOfSquares += static_cast<double>(x) * x;
        peak = std::max(peak, std::fabs(x));
    }
    const double rms = std::sqrt(sumOfSquares / count);
    // The limits correspond to an rms of about 0.0178 and a peak of about 0.0316. Silence gives
    // log10(0), minus infinity, and so counts as too low. Level is judged before clipping, so a
    // quiet recording with clipped spikes reports the level.
    if (20.0 * std::log10(rms) < -35.0 || 20.0 * std::log10(peak) < -30.0)
        return CHECKREC_REC_LEVEL_TOO_LOW;
    if (clips.tooMany())
        return CHECKREC_TOO_MANY_CLIPPED_SAMPLES;
    return OK;
}

ERR_CODE detectDataStartIndicesInRec(const float* rec, unsigned recLen, const float* stimulus, int stimLen,
                                     unsigned searchLen, int lagCount, int preSamples, unsigned periodLen,
                                     unsigned periodsPerChannel, unsigned channelCount, unsigned sampleRate,
                                     std::map<unsigned, int>* starts)
{
    // Widened before multiplying, since the product of two unsigned values could wrap and let a
    // short recording pass the length checks.
    const uint64_t step = static_cast<uint64_t>(periodLen) * periodsPerChannel;
    // The last channel needs both its full step and its search stretch inside the recording. With
    // step 8192, three channels and searchLen 10000, recLen must be at least 26384.
    if (rec == nullptr || stimulus == nullptr || starts == nullptr || lagCount < 1 || channelCount == 0 ||
        sampleRate == 0 || recLen < searchLen + step * (channelCount - 1) ||
        periodLen < static_cast<unsigned>(lagCount) || recLen < step * channelCount ||
        searchLen > INT32_MAX || recLen > INT32_MAX)
        return DETECTDATASTARTINDICESINREC_INVALID_INPUT;

    OtbPtr<float> correlation = makeOtbArray<float>(lagCount);
    OtbPtr<float> filtered = makeOtbArray<float>(recLen);
    if (!correlation || !filtered)
        return DETECTDATASTARTINDICESINREC_MEM_ALLOC_ERR;
    std::fill(correlation.get(), correlation.get() + lagCount, 0.0f);
    std::copy(rec, rec + recLen, filtered.get());

    // This is 2 pi x 35 Hz in radians per sample once divided by the rate.
    const float w0 = 219.9115f / static_cast<float>(sampleRate);
    BiquadSection highPass = BiquadSection::highPass(w0, 0.7f);
    highPass.processZeroPhase(filtered.get(), static_cast<int>(recLen));

    // Earlier errors leave the caller's map untouched. A correlation failure in the loop leaves
    // the channels found so far in it.
    starts->clear();
    for (unsigned channel = 0; channel < channelCount; ++channel)
    {
        const uint64_t channelStart = step * channel;
        float* c = correlation.get();
        if (xcorr(stimulus, stimLen, filtered.get() + channelStart, static_cast<int>(searchLen), &c,
                  lagCount) != OK)
            return DETECTDATASTARTINDICESINREC_XCORR_FAILED;
        const int peak = std::min(firstAbsMax(c, lagCount), argMax(c, lagCount));
        // If the peak is at lag 0, onset stays -1 and, for a non-negative preSamples, the start is
        // the channel's own beginning. Otherwise, channelStart 8192, onset 120 and preSamples 20
        // give 8292; the clamp stops a larger preSamples from reaching into the previous channel.
        int onset = -1;
        if (peak > 0)
        {
            const float threshold = 0.6f * std::fabs(c[peak]);
            onset = 0;
            while (onset < peak && std::fabs(c[onset]) < threshold)
                ++onset;
        }
        (*starts)[channel] = static_cast<int>(channelStart) + std::max(0, onset - preSamples);
    }
    return OK;
}

ERR_CODE applyDelayCalToQvImps(std::map<unsigned, Vector<float>*>* responses, std::map<unsigned, int>* delays)
{
    if (responses == nullptr || delays == nullptr || responses->size() != delays->size())
        return APPLYDELAYCALTOQVIMPS_INVALID_INPUT;
    if (delays->empty())
        return OK;
    // Every channel is checked before any response is shifted, so an invalid entry changes
    // nothing. Equal sizes plus a match for each delay mean both maps have the same keys, which
    // makes the later at() lookup succeed.
    for (const auto& [channel, delay] : *delays)
    {
        auto it = responses->find(channel);
        if (it == responses->end() || it->second == nullptr || (it->second->size > 0 && !it->second->items))
            return APPLYDELAYCALTOQVIMPS_INVALID_INPUT;
    }

    int latest = delays->begin()->second;
    for (const auto& entry : *delays)
        latest = std::max(latest, entry.second);
    for (const auto& [channel, delay] : *delays)
    {
        Vector<float>& response = *responses->at(channel);
        // Delays 10, 25 and 18 give shifts 15, 0 and 7. The 64-bit difference cannot overflow even
        // for delays of opposite sign.
        const int64_t shift = static_cast<int64_t>(latest) - delay;
        if (shift <= 0 || response.size <= 0)
            continue;
        if (shift >= response.size)
            std::fill(response.items, response.items + response.size, 0.0f);
        else
            shiftArray(response.items, response.size, static_cast<int>(shift));
    }
    return OK;
}

ERR_CODE apZeros2Imp(const std::vector<cplxZeroPolarForm>* zeros, float** out, int len, int sampleRate,
                     bool reverse, float windowMs, float maxDevDb)
{
    if (zeros == nullptr || out == nullptr || len < 16 || !isSupportedSampleRate(sampleRate))
        return APZEROS2IMP_INVALID_INPUT;
    const int windowLength = static_cast<int>(static_cast<float>(sampleRate) * windowMs / 1000.0f + 0.5f);
    if (!(windowLength < len))
        return APZEROS2IMP_INVALID_INPUT;

    if (*out == nullptr)
        *out = allocArray<float>(len);
    float* response = *out;
    if (response == nullptr)
        return APZEROS2IMP_MEM_ALLOC_ERR;
    std::fill(response, response + len, 0.0f);
    // A unit impulse is filtered in place by each section in turn, so the array ends up as the
    // response of the whole cascade. With no zeros it stays the impulse, which already has unit
    // energy.
    response[0] = 1.0f;

    if (!zeros->empty())
    {
        BiquadSection allPass;
        for (const cplxZeroPolarForm& zero : *zeros)
        {
            // Each section has its poles at radius g and its zeros at the reciprocal, so the
            // zeros' radius must exceed 1 for the response to decay. Radius 1.25 gives g = 0.8.
            const float g = 1.0f / static_cast<float>(zero.radius);
            // The section object is reused, so a real zero after a complex one would otherwise
            // inherit its second-order terms.
            allPass.b2 = allPass.a2 = 0.0f;
            // normAngle is the angle as a fraction of pi. Exactly 1 or 0 means a real zero, which
            // needs a first-order section; the general branch would count it twice.
            if (zero.normAngle == 1.0)
            {
                allPass.b0 = g;
                allPass.b1 = 1.0f;
                allPass.a1 = g;
            }
            else if (zero.normAngle == 0.0)
            {
                allPass.b0 = g;
                allPass.b1 = -1.0f;
                allPass.a1 = -g;
            }
            else
            {
                const float theta = static_cast<float>(zero.normAngle) * std::numbers::pi_v<float>;
                const float twoCos = 2.0f * std::cos(theta);
                // The numerator is the denominator in reverse order, which makes the magnitude 1
                // at every frequency. For g = 0.8 and normAngle 0.5, b0 and a2 are 0.64, b2 is 1
                // and the middle terms are practically 0.
                allPass.b0 = g * g;
                allPass.b1 = -twoCos * g;
                allPass.b2 = 1.0f;
                allPass.a1 = -twoCos * g;
                allPass.a2 = g * g;
            }
            allPass.processForward(response, len);
            // Without this, the next section would start from the tail of the previous run instead
            // of from rest.
            allPass.clearState();
        }
        applyHalfWindow(response, len, windowLength); // a window too short to fade leaves the tail as it is
        double energy = 0.0;
        for (int i = 0; i < len; ++i)
            energy += static_cast<double>(response[i]) * response[i];
        if (energy > 0.0)
        {
            const float scale = std::sqrt(1.0f / static_cast<float>(energy));
            for (int i = 0; i < len; ++i)
                response[i] *= scale;
        }
    }
    // Reversal follows the fade, so the faded end comes first. It leaves the magnitude spectrum
    // unchanged, so the check below holds for both directions.
    if (reverse)
        std::reverse(response, response + len);

    // A null pointer makes imp2spectrum allocate the block. The owner takes it before the result
    // is tested, so it is freed on the error path too.
    float* spectrum = nullptr;
    const ERR_CODE checked = imp2spectrum(response, len, &spectrum, nextFftSize(len), true, true);
    OtbPtr<float> spectrumOwner(spectrum);
    if (checked != OK)
        return checked;
    const int bins = nextFftSize(len);
    // A flat response is 0 dB, so the largest absolute value covers peaks and dips alike: with
    // maxDevDb 0.5, a bin at -0.7 dB fails. The response is already in out at this point.
    if (std::fabs(spectrum[firstAbsMax(spectrum, bins)]) > maxDevDb)
        return APZEROS2IMP_MAGNITUDE_DEVIATION_TOLERANCE_EXCEEDED;
    return OK;
}

bool isValidMicCalibration(const std::vector<std::pair<float, float>>& points)
{
    if (points.size() < 8)
        return false;
    // Frequencies must rise strictly; the negated test rejects duplicates and NaN as well.
    for (size_t i = 1; i < points.size(); ++i)
        if (!(points[i].first > points[i - 1].first))
            return false;
    const float first = points.front().first, last = points.back().first;
    // The curve must start at 5 kHz or below and reach at least 10 kHz.
    if (!(first >= 0.0f && first <= 5000.0f) || !(last >= 10000.0f && last <= 192000.0f))
        return false;
    const auto [lowest, highest] = std::minmax_element(
        points.begin(), points.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    // Single points may drop to -200 dB, but the highest must lie within -100 to 100 dB, so a
    // curve that is -150 dB throughout is refused.
    return lowest->second >= -200.0f && highest->second <= 100.0f && highest->second >= -100.0f;
}

} // namespace ovrintoolbox
