/*
 * Builds per-channel target curves from measured spectra and turns a target into a correction
 * ratio. createAutoTarget finds each channel's usable band with findSpectrumLimits, merges the
 * bands into one shared by the group, and places breakpoints on a falling tilt line.
 * targetParams2Spectrum takes such a record, draws its curve on a logarithmic frequency grid,
 * brings it back to the linear bins, applies the optional slopes and divides the measured power by
 * the result. targetParamsToArray packs a record into a flat float array. Nothing is shared
 * between calls; all work arrays are local.
 */
#include "dsp/toolbox/TargetCurve.h"

#include "dsp/toolbox/ArrayHelpers.h"
#include "dsp/toolbox/ButterworthSections.h"
#include "dsp/toolbox/Pchip.h"
#include "dsp/toolbox/ToolboxAlloc.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace ovrintoolbox
{
namespace
{
// 2^(1/4), the frequency ratio of a quarter octave.
constexpr double quarterOctave = 1.189207115002721;
constexpr int maxSlopeOrder = 2 * ZeroPoleRecord::capacity + 1; // order / 2 must fit the record

// Index of the grid value nearest to f (the first of two equally near); grid ascending.
int nearestIndex(const std::vector<double>& grid, double f)
{
    // lower_bound gives the first grid value not below f, so only it and its left neighbour can be
    // nearest. The grid must not be empty. With grid 10, 20 and f = 15 both distances are 5 and
    // index 0 wins.
    const auto upper = std::lower_bound(grid.begin(), grid.end(), f);
    if (upper == grid.begin())
        return 0;
    if (upper == grid.end())
        return static_cast<int>(grid.size()) - 1;
    const int i = static_cast<int>(upper - grid.begin());
    return f - grid[static_cast<size_t>(i - 1)] <= grid[static_cast<size_t>(i)] - f ? i - 1 : i;
}

// |H|^2 of a digital Butterworth of order `order` (prototype order / 2) made by the bilinear
// transform with the corner pre-warped, per bin; the power target takes its square (Linkwitz-Riley).
void applySlope(std::vector<float>& target, int count, int order, double corner, int sampleRate,
                bool highPass)
{
    // Only half the order goes into the prototype because the response is squared again below:
    // order 4 uses 2 poles.
    ZeroPoleRecord record;
    butterworthPoles(&record, order / 2);
    // The high pass uses the reciprocal tangent and a sign flip, which together replace s by 1/s
    // in the bilinear transform. Zeros then land at z = 1 for the high pass and z = -1 for the low
    // pass.
    const double c = highPass ? 1.0 / std::tan(std::numbers::pi * corner / sampleRate)
                              : std::tan(std::numbers::pi * corner / sampleRate);
    const double sign = highPass ? -1.0 : 1.0;
    const int entries = (record.poleCount + 1) / 2;
    for (int e = 0; e < entries; ++e)
    {
        ZeroPoleEntry& entry = record.entries[e];
        // An odd prototype leaves its last entry with a single real pole and zeros in the second
        // slots. Those must stay zero: mapping a pole of 0 would put it on the unit circle at +1
        // or -1.
        const bool pair = !(entry.pole2 == 0.0 && entry.zero2 == 0.0);
        auto map = [&](std::complex<double> p)
        {
            return sign * (1.0 + c * p) / (1.0 - c * p);
        };
        entry.pole1 = map(entry.pole1);
        entry.zero1 = -sign;
        if (pair)
        {
            entry.pole2 = map(entry.pole2);
            entry.zero2 = -sign;
        }
    }
    // The gain reference sits at the passband end, in radians per sample: Nyquist for the high
    // pass, 0 Hz for the low pass.
    record.w0 = highPass ? std::numbers::pi : 0.0;
    record.k = 1.0;
    SectionRecord sections;
    zpk2sos(&sections, &record);
    // Bin 0 is skipped, since the caller sets its ratio itself. Frequency is in cycles per sample,
    // so the last bin is 0.5. At the corner |H|^2 is 0.5 and the factor 0.25, which is -6 dB.
    for (int k = 1; k < count; ++k)
    {
        const float power = static_cast<float>(std::norm(sosResponse(&sections, k / (2.0 * (count - 1)))));
        target[static_cast<size_t>(k)] *= power * power;
    }
}

// Runs before any work so that later code can rely on frequencies within 0 to Nyquist. The order
// of limits and breakpoints is not tested here; the interpolation over grid positions refuses it
// later.
bool validTarget(const targetParamS& target, int sampleRate)
{
    const double nyquist = sampleRate / 2.0;
    // A NaN fails both comparisons and is refused too.
    auto inRange = [&](double f)
    {
        return f >= 0.0 && f <= nyquist;
    };
    if (!inRange(target.lowLimitHz) || !inRange(target.highLimitHz))
        return false;
    for (const targetBreakPointS& point : target.tgtBreakPoints)
        if (!inRange(point.freq) || !std::isfinite(point.gain))
            return false;
    // A slope needs its corner strictly inside the band, unless its prototype is empty (order < 2).
    auto validSlope = [&](bool on, int order, float corner)
    {
        // The order and corner of a slope that is off are ignored.
        return !on ||
               (order >= 0 && order <= maxSlopeOrder && (order < 2 || (corner > 0.0f && corner < nyquist)));
    };
    return validSlope(target.HPSlopeOn, target.HPorder, target.f_HP) &&
           validSlope(target.LPSlopeOn, target.LPorder, target.f_LP);
}
} // namespace

ERR_CODE targetParams2Spectrum(float* spectrumValues, int count, const targetParamS* target, int sampleRate)
{
    if (spectrumValues == nullptr || target == nullptr || count < 2 || !isSupportedSampleRate(sampleRate) ||
        !validTarget(*target, sampleRate))
        return TARGETPARAMS2SPECTRUM_INVALID_INDATA;

    // From here until the last error return only local arrays are written, which is what leaves
    // spectrumValues unchanged on refusal.
    const double nyquist = sampleRate / 2.0;
    std::vector<double> linear(static_cast<size_t>(count)), measured(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k)
    {
        linear[static_cast<size_t>(k)] = static_cast<double>(k) / (count - 1) * nyquist;
        measured[static_cast<size_t>(k)] = spectrumValues[k];
    }
    // The log grid starts at bin 1 because 0 Hz has no logarithm. With 4097 bins at 48000 Hz it
    // has 13714 points from 5.86 Hz to 24000 Hz, 12 octaves at about 1143 points each.
    const int m = static_cast<int>(sampleRate / 3.5);
    const double first = linear[1];
    const double octaves = std::log2(nyquist / first);
    std::vector<double> grid(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i)
        grid[static_cast<size_t>(i)] = first * std::exp2(i * octaves / (m - 1));
    std::vector<double> level(static_cast<size_t>(m));
    if (!pchipInterpolate(count, linear.data(), measured.data(), m, grid.data(), level.data()))
        return TARGETPARAMS2SPECTRUM_INVALID_INDATA;

    // The measured level at a limit, read at the log-grid point nearest to it.
    const double logStep = std::log(grid[1] / grid[0]);
    auto levelAt = [&](double f)
    {
        // Adding 0.5 before truncation rounds to the nearest log step. A limit of 0 Hz, or one
        // below the first grid point, reads the first level.
        const double position = f > 0.0 ? std::log(f / first) / logStep + 0.5 : 0.0;
        const int i = std::clamp(static_cast<int>(std::max(position, 0.0)), 0, m - 1);
        return 10.0f * std::log10(static_cast<float>(level[static_cast<size_t>(i)]));
    };
    // The limits become the outermost curve points and carry the measured level, so the target
    // meets the measured curve at both ends.
    std::vector<targetBreakPointS> points;
    points.reserve(target->tgtBreakPoints.size() + 2);
    points.push_back({target->lowLimitHz, levelAt(target->lowLimitHz)});
    points.insert(points.end(), target->tgtBreakPoints.begin(), target->tgtBreakPoints.end());
    points.push_back({target->highLimitHz, levelAt(target->highLimitHz)});

    std::vector<double> positions, gains;
    for (const targetBreakPointS& point : points)
    {
        // Positions are grid indices, not Hz, so the curve is interpolated evenly over log
        // frequency.
        positions.push_back(nearestIndex(grid, point.freq));
        gains.push_back(point.gain);
    }
    const int start = static_cast<int>(positions.front()), end = static_cast<int>(positions.back());

    // Starts as the measured curve in dB; only start to end is replaced. Outside the limits the
    // target therefore equals the measurement and the ratio stays near 1 unless a slope acts
    // there.
    std::vector<double> curve(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i)
        curve[static_cast<size_t>(i)] = 10.0 * std::log10(level[static_cast<size_t>(i)]);
    std::vector<double> inside;
    for (int i = start; i <= end; ++i)
        inside.push_back(i);
    std::vector<double> insideCurve(inside.size());
    // Breakpoints that fall on one grid point (or out of order) leave no curve to interpolate.
    if (!pchipInterpolate(static_cast<int>(positions.size()), positions.data(), gains.data(),
                          static_cast<int>(inside.size()), inside.data(), insideCurve.data()))
        return TARGETPARAMS2SPECTRUM_INVALID_INDATA;
    std::copy(insideCurve.begin(), insideCurve.end(), curve.begin() + start);

    // Back from the log grid to bins 1 to count - 1, hence the index shift of one when reading
    // curveAtBins.
    std::vector<double> curveAtBins(static_cast<size_t>(count - 1));
    if (!pchipInterpolate(m, grid.data(), curve.data(), count - 1, linear.data() + 1, curveAtBins.data()))
        return TARGETPARAMS2SPECTRUM_INVALID_INDATA;
    std::vector<float> targetPower(static_cast<size_t>(count));
    targetPower[0] = spectrumValues[0];
    for (int k = 1; k < count; ++k)
        targetPower[static_cast<size_t>(k)] =
            std::pow(10.0f, static_cast<float>(curveAtBins[static_cast<size_t>(k - 1)]) / 10.0f);

    if (target->HPSlopeOn)
        applySlope(targetPower, count, target->HPorder, target->f_HP, sampleRate, true);
    if (target->LPSlopeOn)
        applySlope(targetPower, count, target->LPorder, target->f_LP, sampleRate, false);
    // The low pass has its zeros at Nyquist, the last bin, and a steep high pass gets tiny near 0
    // Hz. The floor of -150 dB keeps the division below from meeting a zero there.
    if (target->HPSlopeOn || target->LPSlopeOn)
        for (float& value : targetPower)
            value = std::max(value, 1e-15f);

    // First write to the caller's data; no error return may follow.
    spectrumValues[0] = 1.0f;
    for (int k = 1; k < count; ++k)
        spectrumValues[k] /= targetPower[static_cast<size_t>(k)];

    const double binWidth = nyquist / (count - 1);
    constexpr float pi = 3.1415927f;
    if (!target->HPSlopeOn)
    {
        // The taper starts at the limit's nearest bin and runs upward. For lo = 17, n = (int)(20.2
        // - 17) = 3 and the weights are 0.25, 0.75 and 1, so the full correction is reached at the
        // third bin. At very low bins n is 0 and nothing is tapered.
        const int lo = std::max(0, static_cast<int>(target->lowLimitHz / binWidth + 0.5));
        const int n = static_cast<int>(lo * quarterOctave - lo);
        for (int j = 0; j < n && lo + j < count; ++j)
            spectrumValues[lo + j] =
                1.0f + 0.5f * (1.0f - std::cos((j + 1) * pi / n)) * (spectrumValues[lo + j] - 1.0f);
    }
    if (!target->LPSlopeOn)
    {
        // Mirror image, running down from the bin below hi. For hi = 100, n = (int)(100 - 84.1) =
        // 15, so bin 99 is closest to 1 and bin 85 keeps its full ratio.
        const int hi = std::min(count, static_cast<int>(target->highLimitHz / binWidth + 0.5));
        const int n = static_cast<int>(hi - hi / quarterOctave);
        for (int j = 1; j <= n; ++j)
            spectrumValues[hi - j] =
                1.0f + 0.5f * (1.0f - std::cos(j * pi / n)) * (spectrumValues[hi - j] - 1.0f);
    }
    return OK;
}

namespace
{
// Lower and upper end of one channel's usable band, in Hz.
struct ChannelLimits
{
    float low = 0.0f;
    float high = 0.0f;
};

// The end points of one channel's spectrum (dB re its reference level).
ERR_CODE findSpectrumLimits(const Vector<float>* spectrum, int sampleRate, ChannelLimits& limits)
{
    if (spectrum == nullptr || spectrum->items == nullptr || spectrum->size < 10)
        return FINDSPECTRUMENDPOINTS_INVALID_INDATA;
    const int n = spectrum->size;
    const float* d = spectrum->items;
    const double nyquist = sampleRate / 2.0;
    // At 48000 Hz this gives 2400 log-spaced points from 1 Hz to 24000 Hz, about 164 per octave,
    // which is the window width w below.
    const int m = sampleRate / 20;

    std::vector<double> bins(static_cast<size_t>(n)), levels(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
    {
        bins[static_cast<size_t>(k)] = static_cast<double>(k) / (n - 1) * nyquist;
        levels[static_cast<size_t>(k)] = d[k];
    }
    std::vector<double> grid(static_cast<size_t>(m)), v(static_cast<size_t>(m));
    const double octaves = std::log2(nyquist);
    for (int i = 0; i < m; ++i)
        grid[static_cast<size_t>(i)] = std::exp2(i * octaves / (m - 1));
    // Pins the last point to Nyquist, which exp2 may miss by a rounding error.
    grid.back() = nyquist;
    if (!pchipInterpolate(n, bins.data(), levels.data(), m, grid.data(), v.data()))
        return FINDSPECTRUMENDPOINTS_INVALID_INDATA;

    // Content below 15 Hz cannot become the peak.
    const int i15 = nearestIndex(grid, 15.0);
    const int peak = static_cast<int>(std::max_element(v.begin() + i15, v.end()) - v.begin());
    const int w = static_cast<int>(m / octaves);

    // The quietest octave below the peak.
    double smallest = 1e11;
    int valleyCentre = 0;
    double valleyMean = 1e300;
    // Slides a window one octave wide in steps of two points, its centre going from about 15 Hz to
    // just below the peak. If no window fits, valleyMean stays at 1e300 and the 20 dB test below
    // fails, which selects bin15.
    for (int j = std::max(0, i15 - w / 2); j < peak - w / 2 && j + w <= m; j += 2)
    {
        double sum = 0.0;
        for (int t = j; t < j + w; ++t)
            sum += v[static_cast<size_t>(t)];
        if (sum < smallest)
        {
            smallest = sum;
            valleyCentre = j + w / 2;
            valleyMean = sum / w;
        }
    }
    const int bin15 = static_cast<int>((n - 1) * 15.0 / nyquist + 0.5);
    const int valleyBin = static_cast<int>(grid[static_cast<size_t>(valleyCentre)] / nyquist * (n - 1) + 0.5);
    // A valley more than 20 dB under the peak moves the search start up to it, so that louder
    // content below the valley is not taken for the channel's lower edge.
    const int s =
        (v[static_cast<size_t>(peak)] - valleyMean > 20.0 && valleyBin >= bin15) ? valleyBin : bin15;

    // Both helpers search the half-open range from..to and return the fallback when nothing
    // matches or the range is empty.
    auto firstFrom = [&](int from, int to, auto pred, int fallback)
    {
        for (int k = from; k < to; ++k)
            if (pred(d[k]))
                return k;
        return fallback;
    };
    auto lastIn = [&](int from, int to, auto pred, int fallback)
    {
        for (int k = to - 1; k >= from; --k)
            if (pred(d[k]))
                return k;
        return fallback;
    };
    // The lower edge is found in stages: up to the first bin above 0 dB, back to the first above
    // -6 dB, then down to the nearest below -12 dB. Levels -20, -14, -9, -5, 1 from s give q = s +
    // 4, p = s + 3 and lo = s + 1.
    const int q = firstFrom(
        s, n, [](float x) { return x > 0.0f; }, s);
    const int p = firstFrom(
        s, q, [](float x) { return x > -6.0f; }, s);
    const int o = lastIn(
        p + 1, n, [](float x) { return x > -6.0f; }, n - 1);
    const int lo = lastIn(
        s + 1, p, [](float x) { return x < -12.0f; }, s);
    const int hi = lastIn(
        o + 2, n, [](float x) { return x > -12.0f; }, n - 1);

    float low = static_cast<float>(lo / static_cast<double>(n - 1) * nyquist);
    float high = static_cast<float>(hi / static_cast<double>(n - 1) * nyquist);
    if (high > 19999.0f)
        high = 19900.0f;
    if (low < 12.0f)
        low = 12.0f;
    // A band narrower than 20 Hz is treated as not found and replaced by the widest default.
    if (high - low < 20.0f)
    {
        low = 12.0f;
        high = 19900.0f;
    }
    limits = {low, high};
    return OK;
}

// The tilt line: -0.5 dB per octave through 0 dB at the geometric centre of 20 Hz and 20 kHz.
float tiltGain(double f)
{
    // Gives +2.49 dB at 20 Hz, 0 dB at about 632 Hz and -2.49 dB at 20 kHz.
    return static_cast<float>(0.25 * std::log2(1000.0) - 0.5 * std::log2(f / 20.0));
}
} // namespace

ERR_CODE createAutoTarget(std::map<unsigned, targetParamS*>* targets,
                          const std::map<unsigned, Vector<float>*>* spectra, int sampleRate,
                          float limitHintHz)
{
    if (targets == nullptr || spectra == nullptr || spectra->empty() || spectra->size() != targets->size() ||
        !isSupportedSampleRate(sampleRate))
        return CREATEAUTOTARGET_INVALID_INPUT;

    // Owns the new records until every channel has succeeded, so an error return frees them all.
    std::map<unsigned, std::unique_ptr<targetParamS>> created;
    auto fail = [&](ERR_CODE code)
    {
        targets->clear();
        return code;
    };
    // The shared band is the union of the channels' bands: 40 to 15000 Hz and 80 to 18000 Hz give
    // 40 to 18000 Hz. Each record's f_HP and f_LP keep that channel's own edges.
    float low = 19000.0f, high = 1.0f;
    for (const auto& [channel, spectrum] : *spectra)
    {
        auto record = std::make_unique<targetParamS>();
        ChannelLimits limits;
        const ERR_CODE found = findSpectrumLimits(spectrum, sampleRate, limits);
        if (found != OK)
            return fail(found);
        record->lowLimitHz = limits.low;
        record->highLimitHz = limits.high;
        record->f_HP = limits.low;
        record->f_LP = limits.high;
        record->HPorder = record->LPorder = 4;
        low = std::min(low, limits.low);
        high = std::max(high, limits.high);
        created[channel] = std::move(record);
    }

    const double nyquist = sampleRate / 2.0;
    // For one or two channels the hint can pull the upper limit down to a point between half the
    // hint and the hint.
    if (limitHintHz > 0.0f && spectra->size() <= 2 && limitHintHz < high)
    {
        const Vector<float>& d1 = *spectra->begin()->second;
        const Vector<float>* d2 = spectra->size() == 2 ? std::next(spectra->begin())->second : nullptr;
        const int n = d1.size;
        const int available = d2 != nullptr ? std::min(n, d2->size) : n;
        const int from = static_cast<int>(limitHintHz / 2.0 / nyquist * n);
        const int to = std::min(available, static_cast<int>(limitHintHz / nyquist * n));
        const int count = std::max(0, to - from);
        int best = 0;
        if (count >= 2)
        {
            double bestValue = 0.0;
            for (int i = 0; i < count; ++i)
            {
                const float a = d1.items[from + i];
                // For a pair the sum is small only where both channels are near 0 dB and near each
                // other.
                const float v = d2 != nullptr ? std::fabs(a) + std::fabs(d2->items[from + i]) +
                                                    std::fabs(a - d2->items[from + i])
                                              : std::fabs(a);
                // The weight falls from 2 towards 1, favouring higher frequencies: an equal v of 3
                // costs 6 at the start and 4.5 halfway. On a tie the lower bin stays.
                const double weighted = (2.0 - static_cast<double>(i) / count) * v;
                if (i == 0 || weighted < bestValue)
                {
                    bestValue = weighted;
                    best = i;
                }
            }
        }
        high = static_cast<float>(limitHintHz / 2.0 + best * nyquist / n);
    }
    if (high <= low)
        return fail(CREATEAUTOTARGET_FAILED_TO_FIND_COMMON_LIMITS);

    for (auto& [channel, record] : created)
    {
        record->lowLimitHz = low;
        record->highLimitHz = high;
        if (record->HPorder < 1 || record->f_HP < 0.0f || high < 0.0f)
            return fail(CREATEBREAKPOINTS_INVALID_INDATA);
        const double order6 = 6.0 * record->HPorder;
        // Solves for the frequency where a line of 6 dB per octave per order, passing -3 dB at
        // f_HP, meets the tilt line, then goes 10 percent higher. With f_HP = 40 and order 4 they
        // meet at about 46.1 Hz and the knee is 50.7 Hz.
        double knee = 1.1 * std::exp2((order6 * std::log2(record->f_HP) + 0.5 * std::log2(20.0) +
                                       0.25 * std::log2(1000.0) + 3.0) /
                                      (order6 + 0.5));
        if (low >= knee)
            knee = 1.15 * low;
        auto add = [&, target = record.get()](double f)
        {
            target->tgtBreakPoints.push_back({static_cast<float>(f), tiltGain(f)});
        };
        // Points must ascend strictly between the limits, or targetParams2Spectrum refuses the
        // target. A knee of 50.7 Hz and high = 18000 give about 51, 854 and 14400 Hz; a band too
        // narrow for three points gets one at its geometric centre.
        if (0.8 * high <= knee || knee >= high)
            add(std::sqrt(static_cast<double>(low) * high));
        else
        {
            add(knee);
            add(std::sqrt(knee * 0.8 * high));
            add(0.8 * high);
        }
    }
    // Pointers already in the map are overwritten, not deleted.
    for (auto& [channel, record] : created)
        (*targets)[channel] = record.release();
    return OK;
}

void targetParamsToArray(float** out, int* count, const targetParamS* target)
{
    if (out == nullptr || count == nullptr || target == nullptr)
        return;
    // Sized by the second list, which createAutoTarget leaves empty: 3 points there give 14
    // values, none gives 8.
    const int length = 8 + 2 * static_cast<int>(target->tgtBreakPoints2.size());
    if (*out == nullptr)
    {
        *out = allocArray<float>(length);
        if (*out == nullptr)
            return;
    }
    else if (*count != length)
        return;
    float* values = *out;
    values[0] = target->f_LP;
    values[1] = target->f_HP;
    values[2] = target->lowLimitHz;
    values[3] = target->highLimitHz;
    values[4] = static_cast<float>(target->LPorder);
    values[5] = static_cast<float>(target->HPorder);
    values[6] = target->LPSlopeOn ? 1.0f : 0.0f;
    values[7] = target->HPSlopeOn ? 1.0f : 0.0f;
    for (size_t i = 0; i < target->tgtBreakPoints2.size(); ++i)
    {
        values[8 + 2 * i] = target->tgtBreakPoints2[i].freq;
        values[9 + 2 * i] = target->tgtBreakPoints2[i].gain;
    }
    *count = length;
}

} // namespace ovrintoolbox
