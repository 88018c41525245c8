/*
 * Derives gain and delay corrections for a set of channels from their measured impulse responses.
 * gainCalibration averages each channel's smoothed spectrum, combined with its target, over a
 * logarithmic frequency grid and turns the levels into attenuations. delayCalibration works in two
 * passes, because a subwoofer's onset is refined against the onsets of the full-range channels,
 * and then delays each channel to match the latest one. No state is kept between calls: results go
 * into the caller's maps, which are emptied at the start.
 */
#include "dsp/jobs/GainDelayCalibration.h"

#include "dsp/toolbox/ArrayHelpers.h"
#include "dsp/toolbox/Biquad.h"
#include "dsp/toolbox/ImpulseSpectrum.h"
#include "dsp/toolbox/Pchip.h"
#include "dsp/toolbox/SpectrumShaping.h"
#include "dsp/toolbox/TargetCurve.h"
#include "dsp/toolbox/ToolboxAlloc.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <vector>

using namespace ovrintoolbox;

namespace
{
// These are the bins of a 65536-point transform from 0 Hz to half the sample rate, so
// gainCalibration accepts responses of up to 2 * 32769 - 2 = 65536 samples.
constexpr int calibrationBins = 32769;
constexpr int gridPoints = 1024;

/** The first index of the largest magnitude (0 for an empty array). */
int argMaxAbs(const float* x, int len)
{
    int best = 0;
    for (int i = 1; i < len; ++i)
        if (std::abs(x[i]) > std::abs(x[best]))
            best = i;
    return best;
}

float log2Single(float value)
{
    // The divisor is the natural logarithm of 2: for 8, 2.0794 / 0.6931 gives 3.
    return std::log(value) / 0.6931472f;
}

/** The grid index of a frequency, or -1 when it has none. */
int gridIndex(float f, float nyquist)
{
    // The negated comparison refuses NaN along with frequencies below 1 Hz, where the grid begins.
    if (!(f >= 1.0f) || f > nyquist)
        return -1;
    // The grid has equal steps in octaves. With a nyquist of 24000 Hz, 1000 Hz lies at 9.966 /
    // 14.551 * 1023 = 700.65, which rounds to index 701.
    const int index = static_cast<int>(log2Single(f) / (log2Single(nyquist) / (gridPoints - 1)) + 0.5f);
    return std::clamp(index, 0, gridPoints - 1);
}

/** The dB spectrum moved onto the logarithmic grid from 1 Hz to fs / 2. */
ERR_CODE linearToLogGrid(const float* db, int fs, std::vector<double>& grid)
{
    std::vector<double> x, f, at;
    try
    {
        x.resize(calibrationBins);
        f.resize(calibrationBins);
        at.resize(gridPoints);
        grid.resize(gridPoints);
    }
    catch (const std::bad_alloc&)
    {
        return LINSPEC2LOGSPEC_MEM_ALLOC_ERR;
    }
    const double nyquist = fs / 2;
    for (int k = 0; k < calibrationBins; ++k)
    {
        x[k] = k / static_cast<double>(calibrationBins - 1) * nyquist;
        f[k] = db[k];
    }
    // Point 0 is 1 Hz and the last point half the sample rate. Rounding in pow could put that last
    // point just above the final bin, so the min below keeps it inside the interpolated range.
    const double step = std::log2(fs * 0.5) / (gridPoints - 1);
    for (int i = 0; i < gridPoints; ++i)
        at[i] = std::min(std::pow(2.0, i * step), nyquist);
    if (!pchipInterpolate(calibrationBins, x.data(), f.data(), gridPoints, at.data(), grid.data()))
        return LINSPEC2LOGSPEC_INVALID_INPUT;
    return OK;
}

/** A response band-passed as a subwoofer's onset is searched in (delayCalibration): once forward
    through a low-pass at 1000 Hz and a high-pass at 20 Hz. */
void bandPassSubwoofer(float* x, int len, int fs)
{
    const float q = 0.7f; // alpha = sin(w0) / 1.4
    auto lowPass = BiquadSection::lowPass(2.0f * std::numbers::pi_v<float> * 1000.0f / fs, q);
    auto highPass = BiquadSection::highPass(2.0f * std::numbers::pi_v<float> * 20.0f / fs, q);
    // Running forward only keeps the filter causal: it does not smear energy ahead of the arrival,
    // which would pull the onset forward.
    lowPass.processForward(x, len);
    highPass.processForward(x, len);
}

/** A response band-passed to the crossover band around crossoverHz: once forward through a
    high-pass at half of it and a low-pass at twice it (alpha = sin(w0) / 1.4 each). */
void bandPassCrossover(float* x, int len, int fs, float crossoverHz)
{
    const float q = 0.7f;
    auto highPass = BiquadSection::highPass(2.0f * std::numbers::pi_v<float> * 0.5f * crossoverHz / fs, q);
    auto lowPass = BiquadSection::lowPass(2.0f * std::numbers::pi_v<float> * 2.0f * crossoverHz / fs, q);
    highPass.processForward(x, len);
    lowPass.processForward(x, len);
}

/** The energy of count samples of x from index from on (those past its end count as 0). */
double stretchEnergy(const std::vector<float>& x, int from, int count)
{
    double energy = 0.0;
    // A start past the end gives an empty loop and an energy of 0, but from must not be negative.
    for (int m = from, end = std::min(from + count, static_cast<int>(x.size())); m < end; ++m)
        energy += static_cast<double>(x[static_cast<std::size_t>(m)]) * x[static_cast<std::size_t>(m)];
    return energy;
}
} // namespace

float subwooferCrossoverHz(const CalibrationChannel& subwoofer)
{
    constexpr float lowest = 40.0f, highest = 250.0f, fallback = 80.0f;
    if (!subwoofer.target)
        return fallback;
    const auto& target = *subwoofer.target;
    // The low-pass frequency counts when its slope is on, otherwise the target's upper limit. The
    // result is held within 40 to 250 Hz, so a corner of 300 Hz becomes 250; without a target it
    // is 80 Hz.
    const float corner = target.LPSlopeOn ? target.f_LP : target.highLimitHz;
    return corner >= lowest && corner <= highest ? corner : std::clamp(corner, lowest, highest);
}

// Slides the band-passed subwoofer response past every full-range channel, each taken from its own
// onset, and looks for the lag where they agree best. ruleOnset is returned unless that lag is
// both well correlated and clearly better, so it must already be a usable onset.
int coherentSubwooferOnset(const std::vector<float>& sub, int ruleOnset,
                           const std::map<unsigned, CalibrationChannel>& channels,
                           const std::map<unsigned, int>& onsets, int fs, float crossoverHz)
{
    const int len = static_cast<int>(sub.size());
    const int reach = fs / 100; // 10 ms either way
    const int span = fs / 4;    // the part of each response compared: 250 ms from its onset on
    const int first = std::max(0, ruleOnset - reach);
    // Keeps the result below both the response length and one second, the limits delayCalibration
    // sets for an onset. At 48000 Hz a rule onset of 300 gives lags from 0 to 780.
    const int last = std::min({ruleOnset + reach, len - 1, fs - 1});
    if (last < first || ruleOnset < first || ruleOnset > last)
        return ruleOnset;
    std::vector<float> band(sub);
    bandPassCrossover(band.data(), len, fs, crossoverHz);

    std::vector<double> score(static_cast<std::size_t>(last - first + 1), 0.0);
    int summed = 0;
    for (const auto& [c, ch] : channels)
    {
        const auto found = onsets.find(c);
        if (ch.isSubwoofer || found == onsets.end())
            continue;
        const int count = std::min(span, ch.responseLength - found->second);
        // The copy starts at sample 0 rather than at the onset, so the filters run through the
        // lead-in before the compared stretch begins.
        std::vector<float> copy(ch.response, ch.response + found->second + count);
        bandPassCrossover(copy.data(), static_cast<int>(copy.size()), fs, crossoverHz);
        const float* x = copy.data() + found->second;
        double energy = 0.0;
        for (int m = 0; m < count; ++m)
            energy += static_cast<double>(x[m]) * x[m];
        // A silent channel has no correlation, and its weight would divide by zero.
        if (!(energy > 0.0))
            continue;
        // Dividing by the root of the energy lets a quiet channel count as much as a loud one. The
        // subwoofer's own energy changes with the lag and is divided out later, in correlation.
        const double weight = 1.0 / std::sqrt(energy);
        for (int lag = first; lag <= last; ++lag)
        {
            double sum = 0.0;
            // The sum is shortened near the end of the subwoofer response, so that band is not
            // read past its last sample.
            for (int m = 0, n = std::min(count, len - lag); m < n; ++m)
                sum += static_cast<double>(x[m]) * band[static_cast<std::size_t>(lag + m)];
            score[static_cast<std::size_t>(lag - first)] += weight * sum;
        }
        ++summed;
    }
    if (summed == 0)
        return ruleOnset;
    // The scores keep their sign, so a lag where the signals oppose each other ranks low. Among
    // equal scores the earliest lag wins.
    const int best = first + static_cast<int>(std::max_element(score.begin(), score.end()) - score.begin());
    // The mean correlation coefficient of the subwoofer at a lag with the full-range channels, and
    // what it makes of their sum: the band-limited sum of two stretches of equal energy has
    // 2 (1 + rho) of it.
    const auto correlation = [&](int lag)
    {
        // With the channel weights already applied, dividing by the channel count and the root of
        // the subwoofer's energy brings the value into the range -1 to 1.
        const double energy = stretchEnergy(band, lag, span);
        return energy > 0.0 ? score[static_cast<std::size_t>(lag - first)] / (summed * std::sqrt(energy))
                            : 0.0;
    };
    const double atBest = correlation(best);
    // The floor keeps 1 + atRule above zero, because at -1 the quotient below would divide by
    // zero.
    const double atRule = std::max(correlation(ruleOnset), -0.99);
    if (!(atBest >= subwooferMinimumCorrelation))
        return ruleOnset; // no clear peak: the two share too little of the band
    // Correlations of 0.8 at the best lag and 0.2 at the rule's onset give 10 * log10(1.8 / 1.2) =
    // 1.76 dB, which is then held against the margin.
    if (10.0 * std::log10((1.0 + atBest) / (1.0 + atRule)) < subwooferSumMarginDb)
        return ruleOnset; // the rule's onset sums (almost) as well
    return best;
}

ERR_CODE gainCalibration(const std::map<unsigned, CalibrationChannel>& channels, int fs,
                         std::map<unsigned, float>& gainCal, std::optional<unsigned>* failedChannel)
{
    gainCal.clear();
    if (channels.size() < 2 || !isSupportedSampleRate(fs))
        return GAINCALIBRATION_INVALID_INPUT;
    const float nyquist = static_cast<float>(fs / 2);
    for (const auto& [c, ch] : channels)
    {
        // The gain must be positive because its logarithm is taken below; the negated form refuses
        // NaN as well.
        if (!ch.target || ch.response == nullptr || ch.responseLength < 1 || !ch.gain || !ch.delay ||
            !(*ch.gain > 0.0f) || ch.responseLength > 2 * calibrationBins - 2)
            return GAINCALIBRATION_INVALID_INPUT;
        // A band edge off the grid is invalid input rather than a silently shifted average.
        if (gridIndex(ch.target->lowLimitHz, nyquist) < 0 || gridIndex(ch.target->highLimitHz, nyquist) < 0)
            return GAINCALIBRATION_INVALID_INPUT;
    }
    OtbPtr<float> power = makeOtbArray<float>(calibrationBins);
    if (!power)
        return GAINCALIBRATION_MEM_ALLOC_ERR;

    std::map<unsigned, float> raw;
    std::vector<double> grid;
    for (const auto& [c, ch] : channels)
    {
        float* p = power.get();
        if (const ERR_CODE code =
                imp2spectrum(ch.response, ch.responseLength, &p, calibrationBins, false, true);
            code != OK)
            return code;
        if (const ERR_CODE code = octMagnSmooth(p, calibrationBins, &p, 0.5f); code != OK)
            return code;
        if (const ERR_CODE code = targetParams2Spectrum(p, calibrationBins, &*ch.target, fs); code != OK)
            return code;
        // A bin without power becomes minus infinity. If it reaches the averaged band, the test
        // for a finite level further down catches it.
        for (int k = 0; k < calibrationBins; ++k)
            p[k] = 10.0f * std::log10(p[k]);
        if (const ERR_CODE code = linearToLogGrid(p, fs, grid); code != OK)
            return code;

        float lo = ch.target->lowLimitHz, hi = ch.target->highLimitHz;
        // A band wider than 3 to 1 loses a third of an octave or so at each end, away from the
        // roll-off. A subwoofer from 20 to 120 Hz is averaged from 26.7 to 90 Hz.
        if (hi / lo > 3.0f)
        {
            lo *= 1.333f;
            hi /= 1.333f;
        }
        hi = std::min(hi, ch.isSubwoofer ? 250.0f : 10000.0f);
        // The cap can push hi below lo: a channel from 12000 to 20000 Hz gets hi = 10000, and lo
        // then becomes 5000, one octave lower.
        if (!(lo < hi))
            lo = hi * 0.5f;
        const int from = gridIndex(lo, nyquist), to = gridIndex(hi, nyquist);
        if (from < 0 || to < 0 || from > to)
            return GAINCALIBRATION_INVALID_INPUT;
        float sum = 0.0f;
        // Grid points are evenly spaced in octaves, so each octave weighs the same; a mean over
        // linear bins would be ruled by the highest ones.
        for (int i = from; i <= to; ++i)
            sum += static_cast<float>(grid[i]);
        const float mean = sum / static_cast<float>(to - from + 1);
        raw[c] = 20.0f * std::log10(*ch.gain) + mean;
        if (!std::isfinite(raw[c]))
        {
            // Only a level that is not finite names its channel. The other errors leave
            // failedChannel as the caller set it.
            if (failedChannel != nullptr)
                *failedChannel = c;
            return GAINCALIBRATION_INVALID_INPUT;
        }
    }
    // Levels of -10 and -4 dB give largest = 10 and gains of 0 and -6 dB, so the quieter channel
    // stays and the louder one comes down. Starting from 0 means that levels of 3 and 5 dB give -3
    // and -5 dB; no gain is above 0 or below -40 dB.
    float largest = 0.0f;
    for (const auto& [c, value] : raw)
        largest = std::max(largest, -value);
    for (const auto& [c, value] : raw)
        gainCal[c] = std::max(-value - largest, -40.0f);
    return OK;
}

int fullRangeOnset(const float* x, int len, int fs)
{
    // The two limits are 10 and 16 samples at 44100 Hz and grow with the rate, to 21 and 34 at
    // 96000 Hz.
    const int a = static_cast<int>(fs / 44100.0 * 10.0);
    const int b = static_cast<int>(fs / 44100.0 * 16.0);
    const int p = argMaxAbs(x, len);
    const float peak = std::abs(x[p]);
    int k0 = 0;
    while (k0 < len && std::abs(x[k0]) < 0.25f * peak)
        ++k0;
    int k1 = k0;
    // Walks back from the first sample at a quarter of the peak to the foot of the rise, the
    // nearest earlier sample under 4 percent. If there is none, k1 stays at k0.
    for (int k = std::min(k0, len - 1); k >= 0; --k)
        if (std::abs(x[k]) < 0.04f * peak)
        {
            k1 = k;
            break;
        }
    int k2 = 0;
    while (k2 < len && std::abs(x[k2]) < 0.8f * peak)
        ++k2;
    // Climbs from the first sample at 80 percent to the top of that same swing, stopping when the
    // magnitude falls or the sign changes.
    int kPeak = k2;
    while (kPeak + 1 < len && std::abs(x[kPeak + 1]) >= std::abs(x[kPeak]) &&
           (x[kPeak + 1] > 0.0f) == (x[kPeak] > 0.0f))
        ++kPeak;
    // The climb ran into the end of the response without finding a top, so the 80 percent sample
    // is used instead.
    if (kPeak + 1 >= len)
        kPeak = k2;
    // A short way from the foot to the largest peak selects the first strong peak, a long way
    // selects the foot, and the range between blends them so that the result does not jump. At
    // 44100 Hz, p = 108, k1 = 95 and kPeak = 105 give d = 13 and 105 - 10 * 3 / 6 = 100.
    const int d = p - k1;
    if (d < a)
        return kPeak;
    if (d > b)
        return k1;
    return kPeak + (k1 - kPeak) * (d - a) / (b - a);
}

std::map<unsigned, float> delayCorrectionsMs(const std::map<unsigned, int>& totals, int fs)
{
    int latest = 0;
    for (const auto& [c, total] : totals)
        latest = std::max(latest, total);
    std::map<unsigned, float> result;
    // The latest channel gets 0 and the others wait for it: totals of 480 and 720 samples at 48000
    // Hz give 5 ms and 0 ms.
    for (const auto& [c, total] : totals)
        result[c] = static_cast<float>(latest - total) / static_cast<float>(fs) * 1000.0f;
    return result;
}

ERR_CODE delayCalibration(const std::map<unsigned, CalibrationChannel>& channels, int fs,
                          std::map<unsigned, float>& delayCal, std::map<unsigned, int>& onsets,
                          std::map<unsigned, int>& totals)
{
    delayCal.clear();
    onsets.clear();
    totals.clear();
    if (channels.size() < 2 || !isSupportedSampleRate(fs))
        return DELAYCALIBRATION_INVALID_INPUT;
    for (const auto& [c, ch] : channels)
        if (ch.response == nullptr || !ch.delay)
            return DELAYCALIBRATION_INVALID_INPUT;

    // A working copy, because the band-pass changes its samples in place while ch.response has to
    // stay as measured.
    std::vector<float> x;
    for (const auto& [c, ch] : channels)
    {
        const int len = ch.responseLength;
        if (len < 1)
            return DELAYCALIBRATION_FAILED_TO_DETECT_IMP_RESP_MAX;
        try
        {
            x.assign(ch.response, ch.response + len);
        }
        catch (const std::bad_alloc&)
        {
            return DELAYCALIBRATION_MEM_ALLOC_ERR;
        }
        int onset = 0;
        if (!ch.isSubwoofer)
            onset = fullRangeOnset(x.data(), len, fs);
        else
        {
            bandPassSubwoofer(x.data(), len, fs);
            const int p = argMaxAbs(x.data(), len);
            const float peak = std::abs(x[p]);
            // For a silent response the threshold would be 0 and sample 0 would pass as the onset.
            if (!(peak > 0.0f))
                return DELAYCALIBRATION_FAILED_TO_DETECT_IMP_RESP_MAX;
            // Ends at p at the latest, since the peak itself is above 3 percent of its own value.
            while (onset < len && std::abs(x[onset]) < 0.03f * peak)
                ++onset;
        }
        // The arrival has to fall within the first second, which is fs samples.
        if (onset < 0 || onset >= fs || onset >= len)
            return DELAYCALIBRATION_FAILED_TO_DETECT_IMP_RESP_MAX;
        // The total adds the delay already set on the channel to the measured onset, both in
        // samples.
        totals[c] = *ch.delay + onset;
        onsets[c] = onset;
    }
    // The subwoofers once every full-range channel's onset is known.
    for (const auto& [c, ch] : channels)
    {
        if (!ch.isSubwoofer)
            continue;
        int onset = onsets[c];
        try
        {
            // Copied afresh, because x still holds the last channel of the first pass;
            // coherentSubwooferOnset applies its own crossover band to the unfiltered samples.
            x.assign(ch.response, ch.response + ch.responseLength);
            onset = coherentSubwooferOnset(x, onsets[c], channels, onsets, fs, subwooferCrossoverHz(ch));
        }
        catch (const std::bad_alloc&)
        {
            return DELAYCALIBRATION_MEM_ALLOC_ERR;
        }
        // Has to come before onsets[c] is replaced, as it needs the old value: moving from 500 to
        // 460 lowers the total by 40.
        totals[c] += onset - onsets[c];
        onsets[c] = onset;
    }
    // Filled only after every channel has succeeded. After an error delayCal is empty, while
    // onsets and totals may already hold the channels handled so far.
    delayCal = delayCorrectionsMs(totals, fs);
    return OK;
}
