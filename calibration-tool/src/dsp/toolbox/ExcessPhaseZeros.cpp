/*
 * Finds the excess-phase zeros a time-correction all-pass can be built from, and thins them out
 * until the filter causes no marked pre-ringing. The responses are averaged, cut at their start,
 * smoothed and windowed; the roots of the result give the candidates, and their reconstruction
 * gives the polarity. Zeros are then dropped by frequency and radius, and at last one by one in a
 * loop that applies the all-pass to every response. A separate function moves a finished list to
 * another sample rate. Angles are fractions of the Nyquist frequency throughout.
 */
#include "dsp/toolbox/ExcessPhaseZeros.h"

#include "dsp/toolbox/ArrayHelpers.h"
#include "dsp/toolbox/ComplexSmoothing.h"
#include "dsp/toolbox/ExcessPhaseRoots.h"
#include "dsp/toolbox/FftPlans.h"
#include "dsp/toolbox/Fftfilt.h"
#include "dsp/toolbox/ImpulseSpectrum.h"
#include "dsp/toolbox/ImpulseStartTruncation.h"
#include "dsp/toolbox/MeasurementAnalysis.h"
#include "dsp/toolbox/SpectrumShaping.h"
#include "dsp/toolbox/ToolboxAlloc.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>

namespace ovrintoolbox
{

namespace
{
constexpr int polarityAllPassLength = 16384;
constexpr int minimumPhaseLength = 8192;
constexpr float polarityMaxDeviationDb = 70.0f;
constexpr float meanLevelFactor = 0.05623413251903491f; // -25 dB
constexpr float lowPreRingingFactor = 0.31622776f;      // -10 dB
constexpr float highPreRingingFactor = 0.17782794f;     // -15 dB
constexpr double strongZeroRadius = 1.1111111111111112; // 1 / 0.9

/** The pre-ringing verdict of one corrected response. */
struct PreRinging
{
    bool fails = false;
    int worstBin = 0;
};

// Takes the peak below and from splitBin on, and compares each with its own limit relative to
// meanLevel. With a mean of 1, a low peak of 0.3 passes while a high peak of 0.2 fails. The worst
// bin comes from the band with the larger peak, even if only the other band breaks its limit.
PreRinging judgePreRinging(const float* spectrum, int bins, int splitBin, float meanLevel)
{
    const int split = std::clamp(splitBin, 0, bins);
    // An empty band makes max_element return its end pointer, which must not be read; the next two
    // values therefore depend on split.
    const float* lowPeak = std::max_element(spectrum, spectrum + split);
    const float* highPeak = std::max_element(spectrum + split, spectrum + bins);
    const float low = split > 0 ? *lowPeak : 0.0f;
    const float high = split < bins ? *highPeak : 0.0f;
    PreRinging verdict;
    verdict.fails = low >= lowPreRingingFactor * meanLevel || high >= highPreRingingFactor * meanLevel;
    verdict.worstBin = static_cast<int>((high >= low && split < bins ? highPeak : lowPeak) - spectrum);
    return verdict;
}

/** Index of the zero nearest to the point of the unit circle at angle t (fraction of Nyquist). */
size_t nearestZero(const std::vector<cplxZeroPolarForm>& zeros, double t)
{
    size_t best = 0;
    double bestDistance = 0.0;
    for (size_t i = 0; i < zeros.size(); ++i)
    {
        const double r = zeros[i].radius;
        // The law of cosines gives the squared distance from the point at angle t to the zero. Its
        // order is that of the distance itself, so no root is needed. A zero of radius 1.1 at the
        // same angle gives 0.01.
        const double distance = 1.0 + r * r - 2.0 * r * std::cos(std::numbers::pi * (t - zeros[i].normAngle));
        if (i == 0 || distance < bestDistance)
        {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

// Returns 0 for an empty list too, so callers that erase the result must check for that first. On
// a tie the earlier zero wins.
size_t smallestRadius(const std::vector<cplxZeroPolarForm>& zeros)
{
    size_t best = 0;
    for (size_t i = 1; i < zeros.size(); ++i)
        if (zeros[i].radius < zeros[best].radius)
            best = i;
    return best;
}

/** Everything the pruning loop works on, allocated once. */
struct PruningContext
{
    float** imps;
    int count, len, fs, taps, guard, start, bins;
    float winLengthMs, toleranceDb, meanLevel;
    float* allPass;
    OtbPtr<float> corrected;
    OtbPtr<float> spectrum;
};

/** Removes zeros until the corrected responses show no pre-ringing; see the header. */
ERR_CODE pruneForPreRinging(std::vector<cplxZeroPolarForm>& zeros, PruningContext& c)
{
    // The analysed stretch begins at start and ends guard samples short of the filter length. At
    // 48 kHz the guard is 15 samples.
    const int region = c.taps - c.guard;
    // The bin at 250 Hz, where the stricter high-band limit takes over: with 8192 bins at 48 kHz
    // it is 85.
    const int splitBin = static_cast<int>(250.0f / (c.fs / 2.0f) * c.bins + 0.5f);
    // Each pass either returns or erases one zero, so the loop ends. An emptied list counts as
    // success, and allPass then still holds the last synthesis attempt.
    while (!zeros.empty())
    {
        float* allPass = c.allPass;
        const ERR_CODE synthesis =
            apZeros2Imp(&zeros, &allPass, c.taps, c.fs, true, c.winLengthMs, c.toleranceDb);
        // Too large a magnitude deviation is not passed on as an error. The zero closest to the
        // unit circle is given up and the synthesis tried again.
        if (synthesis == APZEROS2IMP_MAGNITUDE_DEVIATION_TOLERANCE_EXCEEDED)
        {
            zeros.erase(zeros.begin() + static_cast<std::ptrdiff_t>(smallestRadius(zeros)));
            continue;
        }
        if (synthesis != OK)
            return synthesis;

        bool anyFails = false;
        int worstBin = 0;
        // The first failing response ends the check, and its worst bin decides which zero goes.
        // The next round starts again with the first response.
        for (int r = 0; r < c.count && !anyFails; ++r)
        {
            // The corrected block is len samples plus zeros up to the analysed region's end.
            float* corrected = c.corrected.get();
            // The filter runs in place, so it works on a copy and leaves the caller's responses
            // unchanged. Clearing the first start samples gives the copy the same beginning as the
            // truncated average.
            std::copy(c.imps[r], c.imps[r] + c.len, corrected);
            std::fill(corrected, corrected + c.start, 0.0f);
            if (const ERR_CODE code = fftfilt(&corrected, c.len, c.allPass, c.taps, &corrected, c.len);
                code != OK)
                return code;
            float* spectrum = c.spectrum.get();
            if (const ERR_CODE code =
                    imp2spectrum(corrected + c.start, region, &spectrum, c.bins, false, false);
                code != OK)
                return code;
            const PreRinging verdict = judgePreRinging(spectrum, c.bins, splitBin, c.meanLevel);
            anyFails = verdict.fails;
            worstBin = verdict.worstBin;
        }
        if (!anyFails)
            return OK;
        // Converts the bin to a fraction of Nyquist, the unit of normAngle: bin 2048 of 8192 is
        // 0.25.
        const double angle = static_cast<double>(worstBin) / c.bins;
        zeros.erase(zeros.begin() + static_cast<std::ptrdiff_t>(nearestZero(zeros, angle)));
    }
    return OK;
}

/** Polarity of the smoothed response against its reconstruction from the zeros. */
ERR_CODE isPolarityReversed(const std::vector<cplxZeroPolarForm>& zeros, const float* smoothed, int count,
                            int fs, float winLengthMs, bool& reversed)
{
    // The steps are: all-pass from the zeros, minimum phase from the smoothed response, the
    // convolution of both, and its correlation with the smoothed response. Magnitude alone carries
    // no sign, so the minimum-phase part ignores an inverted input, and the inversion shows up in
    // the correlation.
    OtbPtr<float> allPass = makeOtbArray<float>(polarityAllPassLength);
    OtbPtr<float> minimumPhase = makeOtbArray<float>(minimumPhaseLength);
    OtbPtr<float> reconstruction = makeOtbArray<float>(minimumPhaseLength);
    // One transform length with room for both signals, so that their lags do not wrap onto each
    // other.
    const int lags = nextFftSize(count + minimumPhaseLength);
    OtbPtr<float> correlation = makeOtbArray<float>(lags);
    if (!allPass || !minimumPhase || !reconstruction || !correlation)
        return EXCESSPHASEZEROSFORTIMECORRFILTER_MEM_ALLOC_ERR;

    float* block = allPass.get();
    if (const ERR_CODE code = apZeros2Imp(&zeros, &block, polarityAllPassLength, fs, false, winLengthMs,
                                          polarityMaxDeviationDb);
        code != OK)
        return code;
    if (const ERR_CODE code = minimumPhaseOfResponse(smoothed, count, minimumPhase.get(), minimumPhaseLength);
        code != OK)
        return code;
    block = reconstruction.get();
    if (const ERR_CODE code = fftfiltInto(allPass.get(), polarityAllPassLength, minimumPhase.get(),
                                          minimumPhaseLength, &block, minimumPhaseLength);
        code != OK)
        return code;
    block = correlation.get();
    if (const ERR_CODE code = xcorr(smoothed, count, reconstruction.get(), minimumPhaseLength, &block, lags);
        code != OK)
        return code;
    // A correlation that is not finite everywhere, or that underflowed to zero everywhere (a response
    // too faint for single precision), has no largest value to read the sign of.
    if (!std::all_of(block, block + lags, [](float v) { return std::isfinite(v); }))
        return EXCESSPHASEZEROSFORTIMECORRFILTER_INVALID_INPUT;
    // Compares magnitudes but keeps the signed value: with extremes of 0.8 and -1.2 it picks -1.2,
    // and the polarity is reversed.
    const float* extreme =
        std::max_element(block, block + lags, [](float a, float b) { return std::abs(a) < std::abs(b); });
    if (*extreme == 0.0f)
        return EXCESSPHASEZEROSFORTIMECORRFILTER_INVALID_INPUT;
    reversed = *extreme < 0.0f;
    return OK;
}
} // namespace

// Builds the minimum-phase response with the same magnitude by the cepstral method: the logarithm
// of the magnitude, back to the time domain, folded onto the causal half, forward again,
// exponential, and back. The phase of h is discarded at the logarithm.
ERR_CODE minimumPhaseOfResponse(const float* h, int count, float* out, int outLen)
{
    if (h == nullptr || out == nullptr || count < 32 || outLen < 1)
        return MAGN2MINPHASE_INVALID_INPUT;
    // The cepstrum of a response with deep notches is long; the sixteenfold length reduces its
    // wrap-around in time.
    const int n = nextFftSize(16 * count);
    RealBuffer time(static_cast<size_t>(n));
    ComplexBuffer spectrum(static_cast<size_t>(n / 2 + 1));
    if (!time || !spectrum)
        return MAGN2MINPHASE_FFT_MEM_ALLOC_ERR;
    const RealFft fft(n);
    if (!fft.valid())
        return MAGN2MINPHASE_FFT_SETUP_ERR;
    const int bins = fft.bins();
    const float scale = 1.0f / n;

    std::copy(h, h + count, time.get());
    std::fill(time.get() + count, time.get() + n, 0.0f);
    fft.forward(time.get(), spectrum.get());
    float peak = 0.0f;
    for (int k = 0; k < bins; ++k)
        peak = std::max(peak, std::abs(spectrum[k]));
    // The floor limits how deep a spectral null can reach in the logarithm.
    const float floor = minimumPhaseMagnitudeFloor(peak);
    for (int k = 0; k < bins; ++k)
        spectrum[k] = {std::log(std::max(std::abs(spectrum[k]), floor)), 0.0f};
    fft.inverse(spectrum.get(), time.get());
    // Fold the real cepstrum onto its causal half.
    for (int i = 0; i < n; ++i)
    {
        const float c = time[i] * scale;
        // With n = 512, entries 1 to 255 are doubled, 0 and 256 are kept and 257 to 511 are
        // cleared. The doubling makes up for the cleared half, so the log magnitude stays the same
        // while a matching phase appears.
        time[i] = (i >= 1 && i <= n / 2 - 1) ? 2.0f * c : (i <= n / 2 ? c : 0.0f);
    }
    fft.forward(time.get(), spectrum.get());
    for (int k = 0; k < bins; ++k)
        spectrum[k] = std::exp(spectrum[k]);
    fft.inverse(spectrum.get(), time.get());
    const int copied = std::min(outLen, n);
    for (int i = 0; i < copied; ++i)
        out[i] = time[i] * scale;
    std::fill(out + copied, out + outLen, 0.0f);
    return OK;
}

ERR_CODE meanOfBinsAboveXdBBelowMax(const float* spectrum, int bins, float belowMaxFactor, float& mean)
{
    if (spectrum == nullptr || bins < 10)
        return MEANOFBINSABOVEXDBBELOWMAX_INVALID_INPUT;
    // The threshold follows the spectrum's own maximum: a maximum of 2 and a factor of 0.056 give
    // 0.112. The comparison is strict, so an all-zero spectrum has no bin above it and yields a
    // mean of 0.
    const float threshold = belowMaxFactor * *std::max_element(spectrum, spectrum + bins);
    double sum = 0.0;
    int above = 0;
    for (int k = 0; k < bins; ++k)
        if (spectrum[k] > threshold)
        {
            sum += spectrum[k];
            ++above;
        }
    mean = above > 0 ? static_cast<float>(sum / above) : 0.0f;
    return OK;
}

ERR_CODE discardRootsInsideRadius(std::vector<cplxZeroPolarForm>& zeros, int fs)
{
    // The radius r at which r^-n falls by 10 dB within 10 ms: at 48 kHz that is 480 samples and
    // about 1.0024. Zeros closer to the unit circle decay more slowly and are dropped.
    const double threshold = std::pow(10.0, 0.5 / (0.01 * fs));
    if (threshold < 1.0)
        return DISCARDROOTSINSIDERADIUS_INVALID_INPUT;
    std::erase_if(zeros, [threshold](const cplxZeroPolarForm& z) { return z.radius < threshold; });
    return OK;
}

ERR_CODE excessPhaseZerosForTimeCorrFilter(float** imps, int count, int len, int fs,
                                           std::vector<cplxZeroPolarForm>& zeros, bool& reverseSign,
                                           float filterLengthMs, float allPassToleranceDb, float winLengthMs,
                                           bool onlyFirstResponse, bool isSubwoofer)
{
    // Set before any check, so it is false after rejected input. The list of zeros, in contrast,
    // stays untouched until excessPhaseRoots clears it, and a later failure leaves it partly
    // filtered.
    reverseSign = false;
    // At 48 kHz a filter of 20 ms has 960 taps. The analysis uses at most the first 200 ms, 9600
    // samples at that rate.
    const int taps = static_cast<int>(filterLengthMs * fs / 1000.0f + 0.5f);
    const int guard = static_cast<int>(std::ceil(0.0003 * fs));
    const int analysed = std::min(len, static_cast<int>(std::ceil(0.2 * fs)));
    const int bins = nextFftSize(2 * len);
    const float fmin = isSubwoofer ? 400.0f : 2000.0f;

    if (imps == nullptr || count < 1 || len < 1024 || taps < 10 || !isSupportedSampleRate(fs) ||
        taps - guard >= len)
        return EXCESSPHASEZEROSFORTIMECORRFILTER_INVALID_INPUT;
    for (int r = 0; r < count; ++r)
        if (imps[r] == nullptr)
            return EXCESSPHASEZEROSFORTIMECORRFILTER_INVALID_INPUT;

    PruningContext context{imps, count,   len, fs, taps, guard, 0, bins, winLengthMs, allPassToleranceDb,
                           0.0f, nullptr, {},  {}};
    OtbPtr<float> allPass = makeOtbArray<float>(taps);
    OtbPtr<float> average = makeOtbArray<float>(analysed);
    OtbPtr<float> smoothed = makeOtbArray<float>(analysed);
    // The corrected copies reach up to the end of the analysed pre-ringing region, zeros past len.
    context.corrected = makeOtbArray<float>(std::max(len, len + taps));
    context.spectrum = makeOtbArray<float>(bins);
    if (!allPass || !average || !smoothed || !context.corrected || !context.spectrum)
        return EXCESSPHASEZEROSFORTIMECORRFILTER_MEM_ALLOC_ERR;
    std::fill(allPass.get(), allPass.get() + taps, 0.0f);
    std::fill(context.corrected.get(), context.corrected.get() + len + taps, 0.0f);
    // The buffer belongs to this function; the pruning loop refills it at each attempt.
    context.allPass = allPass.get();

    float* block = average.get();
    // onlyFirstResponse restricts the search for zeros to the first response. The mean level and
    // the pre-ringing check still cover all of them.
    if (const ERR_CODE code = impAvg(imps, onlyFirstResponse ? 1 : count, analysed, &block); code != OK)
        return code;

    int start = 0;
    const ERR_CODE truncation =
        isSubwoofer ? truncImpStartToLevelUsingFilteredCopy(average.get(), analysed, fs, start)
                    : truncImpStartLevel(average.get(), analysed, fs, start);
    if (truncation != OK)
        return truncation;
    // Kept so that the pruning loop can blank the same samples in the untruncated responses.
    context.start = start;
    const int truncated = analysed - start;
    // From here on the average holds only truncated valid samples at its front; the rest is stale
    // and must not be read.
    std::copy(average.get() + start, average.get() + analysed, average.get());

    if (const ERR_CODE code = fir1CplxSmooth(average.get(), truncated, fs, fmin, smoothed.get()); code != OK)
        return code;
    if (applyHalfWindow(smoothed.get(), truncated, analysed / 4) != OK)
        return EXCESSPHASEZEROSFORTIMECORRFILTER_WINDOWING_FAILED;
    if (const ERR_CODE code = excessPhaseRoots(smoothed.get(), truncated, zeros); code != OK)
        return code;

    // The scratch spectrum is borrowed for the responses' common spectrum. Its mean level has to
    // be taken now, because pruning overwrites the buffer.
    block = context.spectrum.get();
    if (const ERR_CODE code = imp2spectrumSet(imps, count, len, &block, bins, false); code != OK)
        return code;
    if (const ERR_CODE code = meanOfBinsAboveXdBBelowMax(block, bins, meanLevelFactor, context.meanLevel);
        code != OK)
        return code;

    // Comes before any zero is removed, because the reconstruction needs the full list to resemble
    // the smoothed response.
    if (const ERR_CODE code =
            isPolarityReversed(zeros, smoothed.get(), truncated, fs, winLengthMs, reverseSign);
        code != OK)
        return code;

    if (isSubwoofer)
    {
        // Keeps zeros up to 400 Hz; at 48 kHz that is an angle of about 0.0167.
        const double highest = 400.0 / (fs / 2.0);
        std::erase_if(zeros, [highest](const cplxZeroPolarForm& z)
                      { return z.normAngle < 0.0 || z.normAngle > highest; });
    }
    if (const ERR_CODE code = discardRootsInsideRadius(zeros, fs); code != OK)
        return code;
    return pruneForPreRinging(zeros, context);
}

bool resampleExcessPhaseZeros(std::vector<cplxZeroPolarForm>& zeros, double fromRate, double toRate)
{
    if (!isSupportedSampleRate(static_cast<long long>(fromRate)) ||
        !isSupportedSampleRate(static_cast<long long>(toRate)))
        return false;
    if (fromRate == toRate || zeros.empty())
        return true;
    // Counted on the original radii, because the mapping below changes them.
    const auto strong = std::count_if(zeros.begin(), zeros.end(),
                                      [](const cplxZeroPolarForm& z) { return z.radius > strongZeroRadius; });
    // A zero z becomes z^q, which keeps its frequency in hertz and its decay per second. From 48
    // to 96 kHz q is 0.5: angle 0.5 becomes 0.25 and radius 1.21 becomes 1.1.
    const double q = fromRate / toRate;
    // Built apart from the input, so a failed allocation leaves the caller's list as it was.
    std::vector<cplxZeroPolarForm> moved;
    try
    {
        moved.reserve(zeros.size());
        for (const auto& z : zeros)
            moved.push_back({z.normAngle * q, std::pow(z.radius, q)});
        // At a lower rate, zeros beyond the new Nyquist frequency have no place: with q = 2, an
        // angle of 0.6 becomes 1.2 and is removed.
        if (q > 1.0)
            std::erase_if(moved, [](const cplxZeroPolarForm& z) { return z.normAngle > 1.0; });
        else
        {
            // Fills the newly opened band at the density of the strong zeros below it. Ten strong
            // zeros and a step from 48 to 96 kHz give n = 10.
            const int n = static_cast<int>(strong * (toRate / 2 - fromRate / 2) / (fromRate / 2) + 0.5);
            double highest = 0.0;
            for (const auto& z : moved)
                highest = std::max(highest, z.normAngle);
            // The new zeros share the gap above the highest moved one evenly; max avoids a
            // division by zero when n is 0. With highest = 0.5 and n = 10 the step is 0.05 and the
            // radius about 1.157, so wider gaps put the zeros further from the unit circle, up to
            // 4.
            const double step = (1.0 - highest) / std::max(n, 1);
            const double radius = std::min(std::numbers::pi * step + 1.0, 4.0);
            for (int i = 1; i < n; ++i)
                moved.push_back({highest + i * step, radius});
            // The last one is placed at exactly 1, free of the rounding that highest + n * step
            // could bring.
            if (n >= 1)
                moved.push_back({1.0, radius});
        }
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    zeros = std::move(moved);
    return true;
}

} // namespace ovrintoolbox
