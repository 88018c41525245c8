/*
 * Smooths an impulse response with a low-pass whose kernel changes from sample to sample. The
 * onset fixes two indices: up to i0 the input is copied, and from there to i1 the cutoff falls
 * along a power law while the kernel grows. Each output sample is a direct sum over the input, so
 * the cost rises with the kernel length.
 */
#include "dsp/toolbox/ComplexSmoothing.h"

#include "dsp/toolbox/ArrayHelpers.h"
#include "dsp/toolbox/ToolboxAlloc.h"

#include <algorithm>
#include <cmath>

namespace ovrintoolbox
{

namespace
{
constexpr float pi = 3.14159265f;

/** Fast parabolic sine approximation, refined; the phase is wrapped to [-pi, pi] first. */
float parabolicSine(float phase)
{
    const float twoPi = 2.0f * pi;
    // fmod keeps the sign of its first argument, so negative remainders need one more turn.
    float t = std::fmod(phase + pi, twoPi);
    if (t < 0.0f)
        t += twoPi;
    t -= pi;
    // The plain parabola gives 0.75 at pi / 4; the correction in the next line brings it to 0.708,
    // against a true value of 0.707.
    const float y = (4.0f / pi) * t - (4.0f / (pi * pi)) * t * std::abs(t);
    return y + 0.225f * (y * std::abs(y) - y);
}

/** Hamming-windowed sinc of n taps (n odd) with relative cutoff c, normalised to unit gain at 0 Hz. */
void makeKernel(float* taps, int n, float c)
{
    float sum = 0.0f;
    for (int k = 0; k < n; ++k)
    {
        const int x = k - n / 2;
        const float sinc = x == 0 ? pi * c : std::sin(pi * c * x) / static_cast<float>(x);
        const float phase = 2.0f * pi * k / static_cast<float>(n - 1);
        // The quarter-turn offset makes the sine a cosine, which gives the Hamming weight: 0.08 at
        // both ends and 1 in the middle.
        const float weight = 0.54f - 0.46f * parabolicSine(phase + pi / 2.0f);
        taps[k] = sinc * weight;
        sum += taps[k];
    }
    for (int k = 0; k < n; ++k)
        taps[k] /= sum;
}
} // namespace

ERR_CODE fir1CplxSmooth(const float* in, int count, int fs, float fmin, float* out)
{
    if (in == nullptr || out == nullptr || count < 128 || !isSupportedSampleRate(fs) || fs / 2.0f < fmin ||
        !(fmin > 0.0f))
        return FIR1CPLXSMOOTH_INVALID_INPUT;
    // The longest kernel spans about four periods of fmin, made odd so that it has a centre tap:
    // 48000 and 2000 Hz give 96, hence 95 taps.
    const int k4 = static_cast<int>(std::ceil(4.0f * fs / fmin));
    const int longest = k4 - 1 + k4 % 2;

    float peak = 0.0f;
    for (int i = 0; i < count; ++i)
        peak = std::max(peak, std::abs(in[i]));
    int onset = 0;
    // The negated comparison also steps over NaN. An all-zero response has its onset at 0; one
    // that is NaN throughout has none.
    while (onset < count && !(std::abs(in[onset]) >= 0.95f * peak))
        ++onset;
    if (onset == count)
        return FIR1CPLXSMOOTH_COULD_NOT_FIND_MAX_ERR;
    const int i0 = onset + static_cast<int>(std::ceil(1.5f * fs / 1000.0f));
    const int i1 = onset + static_cast<int>(std::ceil(10.0f * fs / 1000.0f));
    if (!(i0 < i1))
        return FIR1CPLXSMOOTH_INDEXING_ERROR;
    if (i1 > count)
        return FIR1CPLXSMOOTH_STOP_TIME_OUTSIDE_VECTOR;
    OtbPtr<float> taps = makeOtbArray<float>(longest);
    if (!taps)
        return FIR1CPLXSMOOTH_MEM_ALLOC_ERR;

    // Chosen so that the cutoff is 1 (Nyquist) at i0 and fmin / (fs / 2) at i1. At 48 kHz with
    // fmin = 2000 Hz, i1 - i0 is 408 and the exponent about -0.413.
    const float exponent = std::log(fmin / (fs / 2.0f)) / std::log(static_cast<float>(i1 - i0 + 1));
    std::copy(in, in + std::min(i0 + 1, count), out);
    int kernelLength = 0;
    for (int i = i0 + 1; i < count; ++i)
    {
        // Half the kernel is at most i - i0 samples, so the sum does not reach back before i0.
        const int n = std::min(2 * (i - i0) + 1, longest);
        // From i1 on, a kernel whose length has stopped growing is reused, which freezes the
        // cutoff.
        if (i < i1 || n != kernelLength)
        {
            const float cutoff = std::pow(static_cast<float>(i - i0 + 1), exponent);
            makeKernel(taps.get(), n, cutoff);
            kernelLength = n;
        }
        // Taps that reach past the end of the data meet zeros.
        const int first = i - n / 2;
        const int last = std::min(first + n, count);
        float sum = 0.0f;
        for (int j = first; j < last; ++j)
            sum += taps[j - first] * in[j];
        out[i] = sum;
    }
    return OK;
}

} // namespace ovrintoolbox
