/*
 * Turns one long multi-channel recording into a corrected stretch per channel and queues a
 * RecToImpJob for each. run gathers the input and settings, and process applies the stages in a
 * fixed order: level checks, microphone filter, clock correction, start detection, cutting. A
 * local pointer and count name the newest version of the samples, while a Samples object owns that
 * version once a stage has made one. The clock ratio is measured at the capture rate, whereas the
 * start detection counts in playback samples, so the resampling has to come between them.
 */
#include "dsp/jobs/TimeDistCorrJob.h"

#include "dsp/jobs/DspJobManager.h"
#include "dsp/jobs/RecToImpJob.h"
#include "dsp/toolbox/ArrayHelpers.h"
#include "dsp/toolbox/Biquad.h"
#include "dsp/toolbox/Fftfilt.h"
#include "dsp/toolbox/ImpulseSpectrum.h"
#include "dsp/toolbox/MeasurementAnalysis.h"
#include "dsp/toolbox/Resampler.h"
#include "dsp/toolbox/SpectrumShaping.h"
#include "dsp/toolbox/ToolboxAlloc.h"
#include "dsp/toolbox/ToolboxVector.h"
#include "utils/interpolation/Pchip.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <new>

using namespace ovrintoolbox;

namespace
{
// Rounds a non-negative time to the nearest sample: 240 ms at 48000 Hz gives 11520.
int msToSamples(double ms, int rate)
{
    return static_cast<int>(ms / 1000.0 * rate + 0.5);
}

/** A block of samples from otb_alloc with its count: the working state of the recording. */
struct Samples
{
    OtbPtr<float> data;
    int count = 0;
};

/** The stimulus at the recording rate: the sweep itself, or a resampled copy. */
struct Stimulus
{
    // Points either at the caller's sweep or into resampled below, so it is valid only as long as
    // the one it points at.
    const float* data = nullptr;
    OtbPtr<float> resampled;
};
} // namespace

TimeDistCorrJob::Settings TimeDistCorrJob::Settings::fromUserSettings()
{
    auto& s = SettingsManager::userSettings();
    Settings r;
    // The default handed to each lookup is the struct's own initial value, so a key that is not
    // set leaves the field as declared.
    r.maxInterChannelDelayMs =
        s.getDoubleValue(settingkeys::maxInterChannelDelayMs, r.maxInterChannelDelayMs);
    r.maxInitialDelayMs = s.getDoubleValue(settingkeys::maxInitialDelayMs, r.maxInitialDelayMs);
    r.startPointSafetyMarginMs =
        s.getDoubleValue(settingkeys::startPointSafetyMarginMs, r.startPointSafetyMarginMs);
    r.maxTimeDistFactor = s.getDoubleValue(settingkeys::maxTimeDistFactor, r.maxTimeDistFactor);
    r.minTimeDistFactor = s.getDoubleValue(settingkeys::minTimeDistFactor, r.minTimeDistFactor);
    return r;
}

TimeDistCorrJob::Input TimeDistCorrJob::Input::from(const ovrin::OvrinDocument& document,
                                                    const ovrin::MultiChannelMeasurement& measurement)
{
    Input in;
    in.playbackRate = static_cast<int>(document.srPlay.get());
    in.captureRate = static_cast<int>(document.srCapture.get());
    in.micCalibration = document.getMicCalibration();
    in.channelCount = measurement.nbrOfChannels;
    for (std::uint32_t c = 0; c < in.channelCount; ++c)
        in.isSubwoofer.push_back(document.isSubwoofer(c));
    in.isAsync = measurement.isAsync;
    if (measurement.sweep != nullptr)
    {
        // Only the pointer is taken: the measurement must keep its sweep for as long as this Input
        // is used. Without a sweep the pointer stays null and the count 0, which
        // estimateClockRatio refuses.
        in.stimulus = measurement.sweep->items;
        in.stimulusCount = measurement.sweep->size;
    }
    in.stimulusParameters = measurement.Stimulus;
    return in;
}

RecToImpJob::Input TimeDistCorrJob::Input::channelInput(const ChannelStretch& stretch) const
{
    RecToImpJob::Input channel;
    channel.channel = stretch.channel;
    channel.sampleRate = playbackRate;
    // The segment is borrowed from the stretch, whose samples must not be released while the
    // returned input is in use.
    channel.segment = stretch.samples.items;
    channel.segmentLength = stretch.samples.size;
    channel.channelDelay = stretch.delay;
    channel.isSubwoofer = stretch.isSubwoofer;
    channel.stimulus = stimulus;
    channel.stimulusCount = stimulusCount;
    channel.stimulusParameters = stimulusParameters;
    return channel;
}

TimeDistCorrJob::TimeDistCorrJob(std::uint64_t groupId, ovrin::OvrinDocument::Ptr doc,
                                 ovrin::MultiChannelMeasurement::Ptr meas, ovrin::CaptureData::Ptr rec)
    : DspJob<TimeDistCorrJob>(groupId, "TimeDistCorrJob"), document(std::move(doc)),
      measurement(std::move(meas)), recording(std::move(rec))
{
}

ERR_CODE TimeDistCorrJob::run()
{
    if (document == nullptr || measurement == nullptr || recording == nullptr)
        return CHECKREC_INVALID_INPUT;
    std::vector<ChannelStretch> stretches;
    const auto code =
        process(Input::from(*document, *measurement), Settings::fromUserSettings(), *recording, stretches);
    if (code != OK)
        return code;
    auto* manager = DspJobManager::getInstance();
    for (auto& stretch : stretches)
        manager->addJob(new RecToImpJob(groupId, stretch.channel, document, measurement, recording,
                                        stretch.samples, stretch.delay, stretch.isSubwoofer),
                        true);
    return OK;
}

ERR_CODE TimeDistCorrJob::designMicCalFilter(const std::vector<targetBreakPointS>& calibration, int rate,
                                             int filterLength, std::vector<float>& taps)
{
    try
    {
        const int F = filterLength;
        if (F < 10 || calibration.size() < 2 || !isSupportedSampleRate(rate))
            return DESIGNMICCALFILTER_INVALID_INPUT;
        std::vector<std::pair<float, float>> points;
        for (const auto& p : calibration)
            points.emplace_back(p.freq, p.gain);
        if (!isValidMicCalibration(points))
            return DESIGNMICCALFILTER_INVALID_INPUT;
        // Ascending order puts the points above half the rate at the end, where the loop below can
        // pop them, and is what the interpolation needs.
        std::sort(points.begin(), points.end());
        const int nyquist = rate / 2;
        while (!points.empty() && points.back().first > static_cast<float>(nyquist))
            points.pop_back();
        if (points.size() < 2)
            return DESIGNMICCALFILTER_INVALID_INPUT;
        // The curve is continued flat to 0 Hz and to half the rate, so the grid below lies within
        // the points and nothing is extrapolated.
        if (points.front().first != 0.0f)
            points.insert(points.begin(), {0.0f, points.front().second});
        if (points.back().first != static_cast<float>(nyquist))
            points.emplace_back(static_cast<float>(nyquist), points.back().second);

        // The mean gain in the band is taken off the curve, so a constant offset in the
        // calibration does not change the recording's level. Points at 1, 2 and 3 dB in the band
        // become -1, 0 and 1 dB. With no point in the band the curve is used as it is.
        double sum = 0.0;
        int inBand = 0;
        for (const auto& [f, g] : points)
            if (f > 100.0f && f < 8000.0f)
            {
                sum += g;
                ++inBand;
            }
        const float mean = inBand > 0 ? static_cast<float>(sum / inBand) : 0.0f;

        std::vector<double> x, y, d;
        for (const auto& [f, g] : points)
        {
            x.push_back(f);
            // Dividing by 10 gives power, not amplitude. A point 3 dB above the mean becomes about
            // 2.0, its inverse below 0.5, and the square root at the end 0.71, which is a cut of 3
            // dB.
            y.push_back(std::pow(10.0, static_cast<double>(g - mean) / 10.0));
        }
        d.resize(x.size());
        // The number of bins from 0 Hz to half the rate, both included. The larger of the two
        // sizes is used, so the grid suits the filter length as well as the rate.
        const int G = std::max(nextFftSize(F) / 2 + 1, nextFftSize(rate) / 2 + 1);
        if (G < 2)
            return DESIGNMICCALFILTER_INVALID_INPUT;
        std::vector<double> grid(static_cast<size_t>(G)), power(static_cast<size_t>(G));
        for (int k = 0; k < G; ++k)
            grid[static_cast<size_t>(k)] = static_cast<double>(k) / (G - 1) * nyquist;
        spline_pchip_set(static_cast<int>(x.size()), x.data(), y.data(), d.data());
        spline_pchip_val(static_cast<int>(x.size()), x.data(), y.data(), d.data(), G, grid.data(),
                         power.data());

        auto correction = makeOtbArray<float>(G);
        if (!correction)
            return DESIGNMICCALFILTER_MEM_ALLOC_ERROR;
        for (int k = 0; k < G; ++k)
        {
            const double value = power[static_cast<size_t>(k)];
            correction[k] = value > 0.0 ? static_cast<float>(1.0 / value) : 1.0f;
        }
        float* bins = correction.get();
        // Clipping and smoothing work on the power values, so they must come before the square
        // root that yields the magnitude for magn2minphase.
        softClipSpectrum(&bins, G, "pwr", 15.0f, 25.0f, 18.0f);
        if (const auto code = octMagnSmooth(bins, G, &bins, 1.0f / 6.0f); code != OK)
            return code;
        for (int k = 0; k < G; ++k)
            bins[k] = std::sqrt(bins[k]);
        float* minimumPhase = nullptr;
        if (const auto code = magn2minphase(bins, G, &minimumPhase, &F); code != OK)
            return code;
        // Ownership is taken before the next call that can fail, so the early return frees the
        // block.
        OtbPtr<float> owned(minimumPhase);
        // The last tenth of the taps is faded out, 888 of 8880, so that the cut-off response does
        // not end in a step.
        if (const auto code = applyHalfWindow(minimumPhase, F, F / 10); code != OK)
            return code;
        // The output is written only here, after the last step that returns an error code.
        taps.assign(minimumPhase, minimumPhase + F);
        return OK;
    }
    catch (const InterpolationException&)
    {
        return DESIGNMICCALFILTER_INVALID_INPUT;
    }
    catch (const std::bad_alloc&)
    {
        return DESIGNMICCALFILTER_MEM_ALLOC_ERROR;
    }
}

ERR_CODE TimeDistCorrJob::estimateClockRatio(const Input& in, const Settings& settings,
                                             const float* recording, int count, double& ratio)
{
    const int fs = in.playbackRate, fr = in.captureRate;
    const auto& stim = in.stimulusParameters;
    // The number of sweep periods played before the extra sweep, and so the base over which the
    // drift adds up.
    const long long K = static_cast<long long>(in.channelCount) * stim.iterations;
    if (K < 1 || !isSupportedSampleRate(fs) || !isSupportedSampleRate(fr) || recording == nullptr ||
        count <= 0 || stim.length == 0 || stim.length > static_cast<uint32_t>(in.stimulusCount) ||
        in.stimulus == nullptr || settings.minTimeDistFactor < 1.0 || settings.maxTimeDistFactor < 1.0 ||
        settings.minTimeDistFactor > settings.maxTimeDistFactor)
        return TIMEDISTCORRECTION_INVALID_INPUT;

    // All lengths are converted to capture samples. With both rates at 48000, a sweep of 480000, a
    // silence of 48000, two channels and one iteration, the period Pr is 528000 and the extra
    // sweep nominally starts Q = 1056000 samples after the first.
    const double R = static_cast<double>(fr) / fs;
    const long long Lr = static_cast<long long>(std::ceil(stim.length * R));
    const long long Sr = static_cast<long long>(R * stim.silence + 0.5);
    const long long Pr = Lr + Sr;
    const long long Q = K * Pr;
    if (Lr <= 0 || Lr > count || Q >= count)
        return TIMEDISTCORRECTION_SIGNAL_APPEARS_TOO_LATE_IN_RECORDING;

    // Lags searched around the nominal position of the extra sweep. The usual half a percent of the
    // recording is widened so that a drift up to two and a half times the largest accepted one still
    // shows as a peak (and is refused as too high) instead of vanishing outside the search; the
    // widening never reaches past either end of the recording.
    const long long usual = static_cast<long long>(std::floor(0.005f * static_cast<float>(count)));
    // In the example above, the default limit of 1.01 widens the search to about 2.5 * 0.01 *
    // 1056000 = 26400 lags on either side.
    const long long wide = std::max(
        usual, static_cast<long long>(std::ceil(2.5 * std::fabs(settings.maxTimeDistFactor - 1.0) * Q)));

    // The filter runs in place, so it gets a copy and the caller's samples stay as they are. Being
    // zero-phase, it does not move the sweeps whose distance is measured.
    auto copy = makeOtbArray<float>(count);
    if (!copy)
        return TIMEDISTCORRECTION_MEM_ALLOC_ERR;
    std::memcpy(copy.get(), recording, static_cast<size_t>(count) * sizeof(float));
    auto highPass = BiquadSection::highPass(219.9115f / static_cast<float>(fr), 0.7f);
    highPass.processZeroPhase(copy.get(), count);

    Stimulus stimulus;
    stimulus.data = in.stimulus;
    if (fr != fs)
    {
        // resampl takes its source through a pointer to a non-const pointer, hence the cast. Only
        // the sweep's own length is converted, not the whole stimulus buffer.
        float* source = const_cast<float*>(in.stimulus);
        int sourceCount = static_cast<int>(stim.length);
        float* out = nullptr;
        if (const auto code = resampl(&source, &sourceCount, &out, static_cast<int>(Lr), R); code != OK)
            return code;
        stimulus.resampled.reset(out);
        stimulus.data = out;
    }

    // One iteration of one channel is asked for, because only the first sweep is needed as the
    // origin; the extra sweep is then found relative to it.
    std::map<unsigned, int> starts;
    if (detectDataStartIndicesInRec(copy.get(), static_cast<unsigned>(count), stimulus.data,
                                    static_cast<int>(Lr), static_cast<unsigned>(Lr + fr + fr / 10),
                                    fr + fr / 10, fr / 100, static_cast<unsigned>(Pr), 1u, 1u,
                                    static_cast<unsigned>(fr), &starts) != OK ||
        starts.count(0) == 0)
        return TIMEDISTCORRECTION_SIGNAL_START_DETECTION_FAILED;
    const long long s0 = std::max(starts[0], 0);
    if (s0 + Lr > count)
        return TIMEDISTCORRECTION_SIGNAL_APPEARS_TOO_LATE_IN_RECORDING;

    // Both sides are cut to what the recording holds, so the searched section begins at sample 0
    // or later and ends at count or earlier. The side after the nominal position must still offer
    // the usual half percent, or the recording is refused as too short.
    const long long before = std::min(wide, s0 + Q);
    const long long after = std::min(wide, count - (s0 + Q + Lr));
    if (after < usual || after < 2)
        return TIMEDISTCORRECTION_SIGNAL_APPEARS_TOO_LATE_IN_RECORDING;
    const long long lags = before + after + 1;
    if (lags > (1LL << 30))
        return TIMEDISTCORRECTION_INVALID_INPUT;

    // The recorded first sweep serves as the template, not the stimulus, so both sides of the
    // comparison have passed through the same playback and recording chain. Index before in the
    // result stands for the nominal distance Q.
    float* correlation = nullptr;
    if (xcorr(copy.get() + s0, static_cast<int>(Lr), copy.get() + s0 + Q - before,
              static_cast<int>(Lr + lags - 1), &correlation, static_cast<int>(lags)) != OK ||
        correlation == nullptr)
        return TIMEDISTCORRECTION_XCORR_FAILED;
    OtbPtr<float> c(correlation);
    const int n = static_cast<int>(lags);

    // The peak needs a neighbour on either side for the parabola below, so one at the edge of the
    // search is refused.
    const int k = argMax(c.get(), n);
    if (k < 1 || k > n - 3)
        return TIMEDISTCORRECTION_MAXIDX_FAILED;
    const double left = c[k - 1], centre = c[k], right = c[k + 1];
    const double curvature = left - 2.0 * centre + right;
    // The vertex of the parabola through the three values gives the fraction of a sample. With
    // 0.8, 1.0 and 0.9 the curvature is -0.3 and delta is 0.17, towards the larger neighbour.
    const double delta = curvature != 0.0 ? 0.5 * (left - right) / curvature : 0.0;
    // An extra sweep that comes 105.6 samples late over Q = 1056000 gives 1.0001. The limit below
    // works both ways: 1.01 admits ratios from 0.99 to 1.01.
    const double rho = (k + delta - static_cast<double>(before)) / static_cast<double>(Q) + 1.0;
    if (std::fabs(rho - 1.0) > std::fabs(settings.maxTimeDistFactor - 1.0))
        return TIMEDISTCORRECTION_TIME_DISTORTION_TOO_HIGH;

    // The peak must stand out: the largest value outside its main lobe at least 1.5 dB lower.
    const float peak = c[k];
    const bool positive = peak >= 0.0f;
    const auto sameSign = [positive](float v)
    {
        return positive ? v > 0.0f : v < 0.0f;
    };
    // The main lobe is erased up to the first change of sign on each side, so the next argMax
    // finds the strongest rival. This destroys the correlation, which is why the peak and its
    // neighbours were read before.
    for (int i = k - 1; i >= 0 && sameSign(c[i]); --i)
        c[i] = 0.0f;
    for (int i = k + 1; i < n && sameSign(c[i]); ++i)
        c[i] = 0.0f;
    c[k] = 0.0f;
    const int k2 = argMax(c.get(), n);
    if (k2 < 0)
        return TIMEDISTCORRECTION_MAXIDX_FAILED;
    // -1.5 dB is a ratio of about 0.84: a rival above 84 percent of the peak makes the match
    // ambiguous.
    if (20.0 * std::log10(c[k2] / peak) > -1.5)
        return TIMEDISTCORRECTION_MAXCORR_PEAK_INDISTINCT;
    ratio = rho;
    return OK;
}

ERR_CODE TimeDistCorrJob::process(const Input& in, const Settings& settings, ovrin::CaptureData& recording,
                                  std::vector<ChannelStretch>& stretches)
{
    const int fs = in.playbackRate, fr = in.captureRate;
    const auto& stim = in.stimulusParameters;
    // With the default settings at 48000 Hz these are 11520, 48000 and 2400 samples, and the
    // microphone filter below gets 8880 taps.
    const int D = msToSamples(settings.maxInterChannelDelayMs, fs);
    const int J = msToSamples(settings.maxInitialDelayMs, fs);
    const int M = msToSamples(settings.startPointSafetyMarginMs, fs);
    const int F = static_cast<int>(0.185f * static_cast<float>(fs) + 0.5f);
    const long long L = stim.length, S = stim.silence, I = stim.iterations;
    // P is one sweep with its silence and B the block of all iterations of one channel, so channel
    // c nominally starts c * B samples after channel 0.
    const long long P = L + S, B = P * I;
    const long long n = in.channelCount;

    if (recording.samples == nullptr || recording.count <= 0)
        return CHECKREC_INVALID_INPUT;
    if (const auto code = checkRec(recording.samples, recording.count); code != OK)
        return code;
    // The converter clipped what a software gain below unity then brought below full scale.
    if (recording.inputClipping.tooMany())
        return CHECKREC_TOO_MANY_CLIPPED_SAMPLES;

    // The working recording: the captured samples until a stage replaces them.
    const float* current = recording.samples;
    int currentCount = recording.count;
    Samples working;

    if (!in.micCalibration.empty())
    {
        std::vector<float> taps;
        if (const auto code = designMicCalFilter(in.micCalibration, fr, F, taps); code != OK)
            return code;
        float* filtered = nullptr;
        if (const auto code = fftfiltInto(current, currentCount, taps.data(), F, &filtered, currentCount);
            code != OK)
            return code;
        working.data.reset(filtered);
        working.count = currentCount;
        current = filtered;
    }

    if (in.isAsync)
    {
        double rho = 1.0;
        if (const auto code = estimateClockRatio(in, settings, current, currentCount, rho); code != OK)
            return code;
        // At equal rates a drift below the minimum is left alone, since resampling would cost more
        // than it mends: the default of 1.0000001 is one sample in ten million.
        const bool keep = fs == fr && std::fabs(rho - 1.0) < std::fabs(settings.minTimeDistFactor - 1.0);
        if (!keep)
        {
            // Rate conversion and drift removal are done in one pass. From 44100 to 48000 Hz with
            // a ratio of 1.0001 the factor is 1.08844 / 1.0001 = 1.08833.
            const double factor = (static_cast<double>(fs) / fr) / rho;
            const double outLength = std::ceil(currentCount * factor);
            // Written as a negated range test so that a NaN fails too; the length must fit the int
            // it is cast to.
            if (!(outLength > 0.0 && outLength < 2147483647.0))
                return TIMEDISTCORRECTION_RESAMPLING_FAILED;
            float* source = const_cast<float*>(current);
            int sourceCount = currentCount;
            float* out = nullptr;
            if (resampl(&source, &sourceCount, &out, static_cast<int>(outLength), factor) != OK ||
                out == nullptr)
                return TIMEDISTCORRECTION_RESAMPLING_FAILED;
            // The reset frees the filtered samples that current may still point to, so it must
            // follow resampl, and current must be moved on at once.
            working.data.reset(out);
            working.count = static_cast<int>(outLength);
            current = out;
            currentCount = working.count;
        }
    }

    std::map<unsigned, int> starts;
    const long long searchLength = L + D + J + 1;
    // These limits come before the call because its arguments are narrowed to int and unsigned.
    if (n < 1 || L < 1 || I < 1 || P > (1LL << 30) || B * n > (1LL << 31) || searchLength > (1LL << 31))
        return DETECTDATASTARTINDICESINREC_INVALID_INPUT;
    if (const auto code = detectDataStartIndicesInRec(
            current, static_cast<unsigned>(currentCount), in.stimulus, static_cast<int>(L),
            static_cast<unsigned>(searchLength), D + J + 1, M, static_cast<unsigned>(P),
            static_cast<unsigned>(I), static_cast<unsigned>(n), static_cast<unsigned>(fs), &starts);
        code != OK)
        return code;

    // The stretch is D shorter than the block, so a channel that arrives up to D later than the
    // next one still ends before the next one's start. A block of 480000 with D = 11520 leaves
    // 468480 samples.
    const long long E = B - D;
    for (long long c = 0; c < n; ++c)
    {
        const auto found = starts.find(static_cast<unsigned>(c));
        // A stretch must lie inside the recording; checkRec judges what it holds.
        if (E <= 0 || found == starts.end() || found->second < 0 || found->second + E > currentCount)
            return CHECKREC_INVALID_INPUT;
        if (const auto code = checkRec(current + found->second, static_cast<int>(E)); code != OK)
            return code;
    }

    // Copies are made in a second pass, once all channels have passed, so a refusal of the last
    // channel leaves no blocks to release.
    std::vector<ChannelStretch> result;
    result.reserve(static_cast<size_t>(n));
    for (long long c = 0; c < n; ++c)
    {
        ChannelStretch stretch;
        stretch.channel = static_cast<std::uint32_t>(c);
        const int start = starts[static_cast<unsigned>(c)];
        assignVector(stretch.samples, current + start, static_cast<int32_t>(E));
        // The delay is measured against the channel's nominal block: a start at 962000 for channel
        // 2 with blocks of 480000 gives 2000.
        stretch.delay = static_cast<int>(start - c * B);
        stretch.isSubwoofer =
            static_cast<size_t>(c) < in.isSubwoofer.size() && in.isSubwoofer[static_cast<size_t>(c)];
        result.push_back(stretch);
    }

    if (working.data)
    {
        // When a stage made new samples, the recording takes over their block, and its old one is
        // freed only now that nothing reads it any more. Otherwise the recording keeps its own.
        otb_free(recording.samples);
        recording.samples = working.data.release();
        recording.count = working.count;
    }
    // Stretches left from an earlier call own their samples, so these are released before the list
    // is replaced.
    for (auto& old : stretches)
        releaseVector(old.samples);
    stretches = std::move(result);
    return OK;
}
