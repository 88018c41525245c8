/*
 * Aligns a set of impulse responses to the first by shifting each so that its onset matches. Every
 * response is upsampled, and its start is low-passed, normalised and windowed down to the onset. A
 * coarse search by squared difference and then a fine one by correlation give the lag, which is
 * applied to the full upsampled response before it is brought back to the original rate. The first
 * response is the reference and is not changed.
 */
#include "dsp/jobs/TimeAlignment.h"

#include "dsp/toolbox/ArrayHelpers.h"
#include "dsp/toolbox/Fftfilt.h"
#include "dsp/toolbox/Resampler.h"
#include "dsp/toolbox/SpectrumShaping.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <new>
#include <numbers>

using namespace ovrintoolbox;

namespace
{
constexpr double lowPassCutoffHz = 11000.0;
// An odd count gives the symmetric filter a centre tap. Its delay of 10 samples is the same for
// every response and so cancels out of the lags.
constexpr int lowPassTaps = 21;

int ceilToInt(double value)
{
    return static_cast<int>(std::ceil(value));
}

/** The low-passed, faded onset of one upsampled response; window receives Lw values and end the
    window's end (the fade's last sample + 1). */
ERR_CODE onsetWindow(const std::vector<float>& upsampled, const std::vector<float>& taps,
                     const TimeAlignmentSizes& sizes, std::vector<float>& window, int& end)
{
    const int lw = sizes.onsetWindow;
    float* out = window.data();
    if (const ERR_CODE code = fftfiltInto(upsampled.data(), lw, taps.data(), lowPassTaps, &out, lw);
        code != OK)
        return code;
    const int peak =
        static_cast<int>(std::max_element(window.begin(), window.end(),
                                          [](float a, float b) { return std::abs(a) < std::abs(b); }) -
                         window.begin());
    const float peakValue = std::abs(window[peak]);
    // Rejects silence, and a NaN peak too, before the division below.
    if (!(peakValue > 0.0f))
        return TIMEALIGN_FAILED_TO_FIND_START_IDCS;
    // With the peak at 1 the thresholds below are plain fractions, and level differences between
    // responses do not weigh on the squared difference.
    for (auto& v : window)
        v /= peakValue;

    // First samples to reach 7 % and 70 % of the peak. The peak itself is 1, so the search ends
    // there at the latest.
    int i7 = -1, i70 = -1;
    for (int i = 0; i <= peak; ++i)
    {
        const float m = std::abs(window[i]);
        if (i7 < 0 && m >= 0.07f)
            i7 = i;
        if (i70 < 0 && m >= 0.7f)
        {
            i70 = i;
            break;
        }
    }
    // The rise has to span at least two samples; a jump from below 7 % to above 70 % in one step
    // counts as a failed search.
    if (i70 < 0 || i7 < 0 || !(i7 < i70))
        return TIMEALIGN_FAILED_TO_FIND_START_IDCS;
    if (i70 + sizes.fadeLength > lw)
        return TIMEALIGN_APPLY_ALIGNMENT_WINDOW_FAILED;

    // Clears what precedes the onset, less a margin, so that early noise cannot steer the lag
    // search.
    std::fill(window.begin(), window.begin() + std::max(0, i7 - sizes.preOnsetMargin), 0.0f);
    end = i70 + sizes.fadeLength;
    if (const ERR_CODE code = applyHalfWindow(window.data(), end, sizes.fadeLength); code != OK)
        return TIMEALIGN_APPLY_ALIGNMENT_WINDOW_FAILED;
    std::fill(window.begin() + end, window.end(), 0.0f);
    return OK;
}

/** The lag in -range .. range with the smallest sum of squared differences (see the header). */
int bestLagSquaredDifference(const std::vector<float>& r, const std::vector<float>& x, int n, int range)
{
    double best = 1e19;
    int bestLag = 0;
    // A positive lag means that x comes early: with the reference peak at 105 and that of x at
    // 100, r[i + 5] meets x[i] and lag 5 wins. Both branches read up to n - 1 + range, so the
    // callers check that the arrays are that long.
    for (int lag = -range; lag <= range; ++lag)
    {
        double sum = 0.0;
        if (lag <= 0)
            for (int i = 0; i < n; ++i)
            {
                const double d = static_cast<double>(r[i]) - x[i - lag];
                sum += d * d;
            }
        else
        {
            // The first lag samples of r have no partner in x and count as if x were zero there;
            // otherwise a larger lag could hide a mismatch at the start.
            for (int i = 0; i < lag; ++i)
                sum += static_cast<double>(r[i]) * r[i];
            for (int i = 0; i < n; ++i)
            {
                const double d = static_cast<double>(r[i + lag]) - x[i];
                sum += d * d;
            }
        }
        // On a tie the first lag tried, the most negative, is kept.
        if (sum < best)
        {
            best = sum;
            bestLag = lag;
        }
    }
    return bestLag;
}

/** The lag in -range .. range with the largest correlation. */
int bestLagCorrelation(const std::vector<float>& r, const std::vector<float>& x, int n, int range)
{
    double best = -1e19;
    int bestLag = 0;
    for (int lag = -range; lag <= range; ++lag)
    {
        double sum = 0.0;
        // Uses the same lag sign as the squared difference, so the two results can be added.
        for (int i = 0; i < n; ++i)
            sum += lag <= 0 ? static_cast<double>(r[i]) * x[i - lag] : static_cast<double>(r[i + lag]) * x[i];
        if (sum > best)
        {
            best = sum;
            bestLag = lag;
        }
    }
    return bestLag;
}

ERR_CODE upsample(const std::vector<float>& response, int length, const TimeAlignmentSizes& sizes,
                  std::vector<float>& upsampled)
{
    float* in = const_cast<float*>(response.data()); // resampl only reads a separate input
    int count = length;
    float* out = upsampled.data();
    return resampl(&in, &count, &out, sizes.upsampledLength, sizes.factor);
}
} // namespace

TimeAlignmentSizes TimeAlignmentSizes::forRate(int fs, int length, bool isSubwoofer)
{
    TimeAlignmentSizes s;
    s.factor = isSubwoofer ? 1 : (fs < 96000 ? 4 : 2);
    // For a full-range response at 48000 Hz the factor is 4, the onset window 19200, the fade 288
    // made odd to 289, the margin 192, the coarse range 72 and the fine range 20.
    s.onsetWindow = ceilToInt(4.0 * static_cast<double>(0.1f * static_cast<float>(fs)));
    s.upsampledLength = ceilToInt(4.0 * length);
    s.fadeLength = ceilToInt(4.0 * fs * (isSubwoofer ? 0.005 : 0.0015));
    if (s.fadeLength % 2 == 0)
        ++s.fadeLength;
    s.preOnsetMargin = ceilToInt(4.0 * fs * 0.001);
    s.coarseRange = ceilToInt(fs * (isSubwoofer ? 0.01 : 0.0015));
    s.fineRange = ceilToInt(4.0 * fs * 0.0001);
    return s;
}

ERR_CODE createFir1(double cutoffHz, double rate, std::vector<float>& taps)
{
    // A cutoff above half the rate cannot be represented.
    if (cutoffHz > rate / 2.0)
        return CREATEFIR1_INVALID_INPUT;
    taps.assign(lowPassTaps, 0.0f);
    const double wc = 2.0 * std::numbers::pi * cutoffHz / rate;
    double sum = 0.0;
    for (int m = 0; m < lowPassTaps; ++m)
    {
        // Taps are counted from the centre, -10 to 10. At k = 0 the quotient sin(wc * k) / k would
        // be 0 / 0, so its limit wc is used; the Hamming window is 1 there.
        const int k = m - lowPassTaps / 2;
        const double value =
            k == 0 ? wc
                   : std::sin(wc * k) / k *
                         (0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * m / (lowPassTaps - 1)));
        taps[m] = static_cast<float>(value);
        sum += value;
    }
    // Dividing by the sum makes the gain at 0 Hz equal to 1.
    for (auto& t : taps)
        t = static_cast<float>(t / sum);
    return OK;
}

ERR_CODE timeAlignResponses(std::vector<std::vector<float>>& responses, int length, int fs, bool isSubwoofer,
                            std::vector<int>& shifts)
{
    const int n = static_cast<int>(responses.size());
    if (n < 2 || length < 0.1 * fs || !isSupportedSampleRate(fs))
        return TIMEALIGN_INVALID_INPUT;
    // Each response is read and written over length samples, so a shorter one would be overrun.
    for (const auto& r : responses)
        if (static_cast<int>(r.size()) < length)
            return TIMEALIGN_INVALID_INPUT;
    const auto sizes = TimeAlignmentSizes::forRate(fs, length, isSubwoofer);
    // The onset window is cut from the upsampled signal and must fit inside it.
    if (sizes.onsetWindow > sizes.upsampledLength)
        return TIMEALIGN_INVALID_INPUT;

    std::vector<float> taps;
    // The filter runs on upsampled data, so it is designed for the raised rate.
    if (const ERR_CODE code = createFir1(lowPassCutoffHz, static_cast<double>(fs) * sizes.factor, taps);
        code != OK)
        return code;

    std::vector<float> upsampled, reference, window;
    try
    {
        upsampled.assign(sizes.upsampledLength, 0.0f);
        reference.assign(sizes.onsetWindow, 0.0f);
        window.assign(sizes.onsetWindow, 0.0f);
        // The reference keeps shift 0, as do responses not reached when an error ends the loop
        // early. Responses handled before the error stay aligned.
        shifts.assign(n, 0);
    }
    catch (const std::bad_alloc&)
    {
        return TIMEALIGN_MEM_ALLOC_ERR;
    }

    int referenceEnd = 0;
    if (const ERR_CODE code = upsample(responses[0], length, sizes, upsampled); code != OK)
        return code;
    if (const ERR_CODE code = onsetWindow(upsampled, taps, sizes, reference, referenceEnd); code != OK)
        return code;

    for (int k = 1; k < n; ++k)
    {
        int end = 0;
        if (const ERR_CODE code = upsample(responses[k], length, sizes, upsampled); code != OK)
            return code;
        if (const ERR_CODE code = onsetWindow(upsampled, taps, sizes, window, end); code != OK)
            return code;
        // Covers the longer of the two onsets; past its own end each window is zero.
        const int compared = std::max(referenceEnd, end);

        int coarse = 0;
        // The search reads up to coarseRange samples beyond the compared part. If the window is
        // too short for that, the step is skipped and the lag stays 0.
        if (sizes.onsetWindow >= sizes.coarseRange + compared)
            coarse = bestLagSquaredDifference(reference, window, compared, sizes.coarseRange);
        // Moving the window by the coarse lag leaves the fine search with just the remainder to
        // find.
        if (coarse != 0 && !shiftArray(window.data(), sizes.onsetWindow, coarse))
            return TIMEALIGN_ARRAY_SHIFT_FAILED;
        int fine = 0;
        if (sizes.onsetWindow >= sizes.fineRange + compared)
            fine = bestLagCorrelation(reference, window, compared, sizes.fineRange);
        // Counted in upsampled samples: coarse 5 and fine -1 give 4, which is one original sample
        // at factor 4.
        const int shift = coarse + fine;
        std::cout << "Shift after getBestLagCorrelation : " << shift << std::endl;

        // The shift goes to the full upsampled response, not to the filtered and faded window,
        // which served the search alone.
        if (shift != 0 && !shiftArray(upsampled.data(), sizes.upsampledLength, shift))
            return TIMEALIGN_ARRAY_SHIFT_FAILED;
        float* in = upsampled.data();
        int count = sizes.upsampledLength;
        float* out = responses[k].data();
        // Writes the result over the caller's response; the input is the separate upsampled
        // buffer, so the two do not overlap.
        if (const ERR_CODE code = resampl(&in, &count, &out, length, 1.0 / sizes.factor); code != OK)
            return code;
        shifts[k] = shift;
    }
    return OK;
}
