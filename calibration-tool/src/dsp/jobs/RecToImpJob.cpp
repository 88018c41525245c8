/*
 * Divides a recorded sweep by the played one in the frequency domain to get a channel's impulse
 * response, then scales that response to a common level and derives its smoothed spectrum in dB.
 * The job gathers pointers and settings into an input, and the static processing function runs the
 * stages in order: deconvolution and cut, level normalisation, optional dump, spectrum, record.
 * The spectrum is taken after normalisation, so it describes the scaled response, while the
 * removed level goes into the record's gain. The first failing stage ends the run with its error
 * code.
 */
#include "dsp/jobs/RecToImpJob.h"

#include "dsp/jobs/DspJobManager.h"
#include "dsp/toolbox/ArrayHelpers.h"
#include "dsp/toolbox/Biquad.h"
#include "dsp/toolbox/FftPlans.h"
#include "dsp/toolbox/ImpulseSpectrum.h"
#include "dsp/toolbox/SpectrumShaping.h"
#include "dsp/toolbox/ToolboxAlloc.h"
#include "dsp/toolbox/ToolboxVector.h"
#include "dsp/toolbox/VectorMath.h"
#include "model/SpectrumLength.h"
#include "utils/interpolation/Pchip.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"
#include "utils/text/FloatArrayText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

using namespace ovrintoolbox;

namespace
{
/** Samples at rate for a time in milliseconds, rounded as the settings are everywhere. */
int msToSamples(double ms, int rate)
{
    // Adding 0.5 before the cast rounds to the nearest sample for times that are not negative: 240
    // ms at 48000 Hz gives 11520.
    return static_cast<int>(static_cast<double>(rate) * ms / 1000.0 + 0.5);
}

/** Index of the first largest absolute value, -1 for none. */
int indexOfLargestMagnitude(const float* values, int count)
{
    // The strict comparison below keeps the earliest of equal peaks, so an all-zero array yields
    // index 0, not -1.
    if (values == nullptr || count <= 0)
        return -1;
    int best = 0;
    float largest = std::fabs(values[0]);
    for (int i = 1; i < count; ++i)
        if (const float v = std::fabs(values[i]); v > largest)
        {
            largest = v;
            best = i;
        }
    return best;
}

struct ImpulseResult
{
    std::vector<float> response;
    // Position of response[0] in the deconvolved signal, pre-roll included. It is negative when
    // the pre-roll reaches back before time zero.
    int onset = 0;
};

/** Deconvolution averaged over the sweep periods, onset and cut (codes 23 to 29). */
ERR_CODE recordingToImpulse(const RecToImpJob::Input& in, const RecToImpJob::Settings& settings,
                            int impulseLength, ImpulseResult& result)
{
    const int fs = in.sampleRate;
    const auto& stim = in.stimulusParameters;
    const long long L = stim.length, S = stim.silence, I = stim.iterations;
    const long long P = L + S;
    const long long D = msToSamples(settings.maxInterChannelDelayMs, fs);
    const long long E = in.segmentLength;
    const int T = impulseLength;
    // Each period contributes its first P - D samples, so the last one ends at P * I - D, which is
    // what the segment must hold. A channel that starts up to D late therefore still lies within
    // the recording.
    const long long window = P - D;
    // The transform is at least twice the window, so half of it is zero padding, and the upper
    // half of the result can be read as negative time. The bound on window keeps 2 * window inside
    // an int; outside it N is 0 and the check below rejects the input.
    const int N = window > 0 && window < (1LL << 29) ? nextFftSize(static_cast<int>(2 * window)) : 0;

    // S >= D makes the window at least L samples long, so it can hold a whole sweep. T may not
    // exceed N / 2, the part of the result that stands for positive time. The sample rate has to
    // pass here before fs / 2 is used as a divisor.
    if (D < 0 || P * I - D > E || E < 100 || L < 100 || S < 0 || I < 1 || T < 10 || N <= 0 || T > N / 2 ||
        S < D || !isSupportedSampleRate(fs) || in.segment == nullptr || in.stimulus == nullptr ||
        in.stimulusCount < L)
        return REC2IMP_INVALID_INPUT;

    // Bins from k0 up hold the sweep's fade-out; a fade reaching the end frequency (or beyond) would
    // put k0 at or below 0 and make the flattening read before the spectrum.
    const double fadeStartHz = stim.end - stim.fadeOutWinStartHzFromEnd;
    // With N = 131072, fs = 48000 and a fade starting at 22000 Hz, 65537 * 22000 / 24000 gives k0
    // = 60075.
    const long long k0 = static_cast<long long>((N / 2 + 1) * fadeStartHz / (fs / 2));
    // The negated comparison also rejects a NaN frequency.
    if (!(fadeStartHz > 0.0) || k0 < 1)
        return REC2IMP_INVALID_INPUT;

    // Spectrum 0 holds the inverse sweep for the whole run, and spectrum 1 is overwritten by each
    // period.
    FftWorkspace work(N, 2);
    if (const auto code = work.check(REC2IMP_FFT_MEM_ALLOC_ERR, REC2IMP_FFT_SETUP_ERR); code != OK)
        return code;
    auto accumulator = makeOtbArray<float>(N);
    auto lowPassed = in.isSubwoofer ? makeOtbArray<float>(N) : OtbPtr<float>();
    // The high-pass works in place, and the caller's segment is const and may be dumped unfiltered
    // later, so the filter gets its own copy.
    auto copy = makeOtbArray<float>(E);
    if (!accumulator || !copy || (in.isSubwoofer && !lowPassed))
        return REC2IMP_MEM_ALLOC_ERR;
    std::fill_n(accumulator.get(), N, 0.0f);
    std::memcpy(copy.get(), in.segment, static_cast<size_t>(E) * sizeof(float));

    // The angular cutoff is 2 * pi * 500 / fs. This filter serves the onset search alone; the
    // response that is returned comes from the unfiltered sum.
    auto lowPass = BiquadSection::lowPass(3141.5928f / static_cast<float>(fs), 0.7f);
    // The 5 Hz high-pass runs in double precision: in single precision its states drown the
    // response above the sweep's end in a floor some 40 dB below the band at 96 kHz.
    auto highPass = DoubleBiquadSection::highPass(2.0 * std::numbers::pi * 5.0 / fs, 0.7);

    // Inverse sweep spectrum, the faded-out top held at the level where the fade begins.
    const int bins = N / 2 + 1;
    auto* inverse = work.spectrum(0);
    work.forwardPadded(in.stimulus, static_cast<int>(L), 0);
    if (k0 < bins)
    {
        // The bins above are set to the magnitude of the last bin below the fade, with zero phase.
        // Inverting the faded bins as they are would divide by values close to zero and blow up
        // the noise there.
        const float level = std::abs(inverse[k0 - 1]);
        for (long long k = k0; k < bins; ++k)
            inverse[k] = {level, 0.0f};
    }
    for (int k = 0; k < bins; ++k)
    {
        const float power = std::norm(inverse[k]);
        // The conjugate over the power is the complex reciprocal: for 3 + 4i the power is 25 and
        // the result 0.12 - 0.16i. A bin without energy becomes 0 instead of a division by zero.
        inverse[k] = power > 0.0f ? std::conj(inverse[k]) / power : std::complex<float>{};
    }

    // Filtering the segment in one pass, before it is split, carries the filter's state from one
    // period to the next, so its start-up transient falls at the segment's start and not at every
    // period.
    highPass.processForward(copy.get(), static_cast<int>(E));

    auto* spectrum = work.spectrum(1);
    const float scale = 1.0f / (static_cast<float>(N) * static_cast<float>(I));
    for (long long i = 0; i < I; ++i)
    {
        work.forwardPadded(copy.get() + i * P, static_cast<int>(window), 1);
        vm::complexMultiply(spectrum, inverse, spectrum, bins);
        work.fft().inverse(spectrum, work.time());
        vm::scale(work.time(), N, scale);
        // Summing in the time domain keeps what repeats in every period, while noise that differs
        // between periods averages down.
        vm::add(work.time(), accumulator.get(), N);
    }

    // Onset: where the response rises, found on the 500 Hz low-passed response for a subwoofer.
    const float* searched = accumulator.get();
    if (in.isSubwoofer)
    {
        std::memcpy(lowPassed.get(), accumulator.get(), static_cast<size_t>(N) * sizeof(float));
        lowPass.processForward(lowPassed.get(), N);
        searched = lowPassed.get();
    }
    // N is positive here, so p is a valid index.
    const int p = indexOfLargestMagnitude(searched, N);
    // The result is circular, so a peak in the upper half means a response that begins before the
    // window does.
    if (p > N / 2)
        return REC2IMP_IMP_START_IDX_IS_NEGATIVE;
    int o = 0;
    // With the peak at index 0, which includes a silent result, there is no rise to look for and
    // the cut starts at 0.
    if (p > 0)
    {
        const float peak = std::fabs(searched[p]);
        // The search covers at most the first second.
        const int z = std::min(N / 2, fs);
        int onset = -1;
        if (!in.isSubwoofer)
        {
            // The search first goes forward to 20 % of the peak, then back to the nearest sample
            // at or below 7 %. Ripple between 7 % and 20 % ahead of the rise thus does not trigger
            // it. For magnitudes 0.01, 0.05, 0.1, 0.25, 1 the forward step stops at index 3 and
            // the backward step at index 1.
            int j = -1;
            for (int i = 0; i <= z && j < 0; ++i)
                if (std::fabs(searched[i]) >= 0.2f * peak)
                    j = i;
            if (j >= 0)
            {
                // Stands when no earlier sample is quiet enough; the walk back ends at index 1.
                onset = j;
                for (int k = j; k >= 1; --k)
                    if (std::fabs(searched[k]) <= 0.07f * peak)
                    {
                        onset = k;
                        break;
                    }
            }
        }
        else
        {
            // The low-passed response needs no walk back: the first sample to reach 7 % of the
            // peak is the onset.
            for (int i = 0; i <= z && onset < 0; ++i)
                if (std::fabs(searched[i]) >= 0.07f * peak)
                    onset = i;
        }
        // Keeps 10 ms ahead of the onset, 480 samples at 48000 Hz.
        const int preRoll = static_cast<int>(static_cast<float>(fs) * 0.01f + 0.5f);
        o = onset - preRoll;
    }
    // Keeps the copy below from reading past the end of the accumulator.
    if (static_cast<long long>(o) + T >= N)
        return REC2IMP_IMP_START_IDX_DETECTION_ERROR;

    result.response.assign(static_cast<size_t>(T), 0.0f);
    // A negative o leaves that many leading zeros. An onset at 200 with a pre-roll of 480 gives o
    // = -280, so 280 zeros come first and the copy starts at accumulator[0].
    const int first = std::max(0, -o);
    if (first < T)
        std::memcpy(result.response.data() + first, accumulator.get() + o + first,
                    static_cast<size_t>(T - first) * sizeof(float));
    result.onset = o;
    return OK;
}

/** The robust level of the response's spectrum (codes 58 to 61); divides the response by it. */
ERR_CODE normaliseLevel(std::vector<float>& response, int fs, bool isSubwoofer, float& gain)
{
    gain = 1.0f;
    // The level is judged from 16 Hz up to this frequency.
    const double upper = isSubwoofer ? 250.0 : 20000.0;
    const int nyquist = fs / 2;
    if (response.empty() || fs < 44100 || upper > nyquist)
        return PWRNORMALIZELOG_INVALID_INPUT;
    const int T = static_cast<int>(response.size());
    const int M = nextFftSize(T);
    if (M <= 0)
        return PWRNORMALIZELOG_INVALID_INPUT;
    FftWorkspace work(M, 1);
    if (const auto code = work.check(PWRNORMALIZELOG_FFT_MEM_ALLOC_ERR, PWRNORMALIZELOG_FFT_SETUP_ERR);
        code != OK)
        return code;
    const int half = M / 2;
    std::vector<double> binHz, levels, slopes;
    const int gridCount = fs / 4;
    std::vector<double> grid, gridLevels;
    try
    {
        binHz.resize(static_cast<size_t>(half + 1));
        levels.resize(binHz.size());
        slopes.resize(binHz.size());
        grid.resize(static_cast<size_t>(gridCount));
        gridLevels.resize(grid.size());
    }
    catch (const std::bad_alloc&)
    {
        return PWRNORMALIZELOG_MEM_ALLOC_ERR;
    }

    work.forwardPadded(response.data(), T, 0);
    const auto* bins = work.spectrum(0);
    // Bin k lies at k / half * nyquist, so with nyquist 24000 and half 16384 the 16 Hz edge falls
    // on bin 11.
    const int lowBin = static_cast<int>(std::lround(16.0 / nyquist * half));
    const int highBin = static_cast<int>(std::lround(upper / nyquist * half));
    double peakPower = 0.0;
    for (int k = 0; k <= half; ++k)
    {
        const double power = std::norm(std::complex<double>(bins[k]));
        if (k >= lowBin && k <= highBin)
            peakPower = std::max(peakPower, power);
        binHz[static_cast<size_t>(k)] = static_cast<double>(k) / half * nyquist;
        // A floor far below any measurement keeps empty bins finite for the interpolation.
        levels[static_cast<size_t>(k)] = 10.0 * std::log10(std::max(power, 1e-30));
    }
    const double peakLevel = 10.0 * std::log10(std::max(peakPower, 1e-30));

    // The grid runs from 1 Hz to nyquist in equal steps of log frequency, so each octave has equal
    // weight in the means below; on the raw bins the top octaves would dominate. At 48000 Hz there
    // are 12000 points, about 825 per octave.
    const double logNyquist = std::log2(static_cast<double>(nyquist));
    for (int i = 0; i < gridCount; ++i)
        grid[static_cast<size_t>(i)] = std::exp2(i * logNyquist / (gridCount - 1));
    try
    {
        // Piecewise cubic Hermite interpolation does not overshoot between bins, so a deep notch
        // adds no false peaks beside it.
        spline_pchip_set(half + 1, binHz.data(), levels.data(), slopes.data());
        spline_pchip_val(half + 1, binHz.data(), levels.data(), slopes.data(), gridCount, grid.data(),
                         gridLevels.data());
    }
    catch (const InterpolationException&)
    {
        return PWRNORMALIZELOG_INVALID_INPUT;
    }

    const auto nearestGridPoint = [&](double hz)
    {
        const long index = std::lround(std::log2(hz) / logNyquist * (gridCount - 1));
        return static_cast<int>(std::clamp<long>(index, 0, gridCount - 1));
    };
    const int bandFrom = nearestGridPoint(16.0), bandTo = nearestGridPoint(upper);
    // Averages the dB levels of the band's grid points above the threshold. The count tells an
    // empty selection from a true mean of 0 dB.
    const auto meanAbove = [&](double threshold)
    {
        double sum = 0.0;
        int count = 0;
        for (int i = bandFrom; i <= bandTo; ++i)
            if (gridLevels[static_cast<size_t>(i)] > threshold)
            {
                sum += gridLevels[static_cast<size_t>(i)];
                ++count;
            }
        return std::pair{count > 0 ? sum / count : 0.0, count};
    };
    // How far the peak stands above the typical level; points more than 25 dB below the peak are
    // left out.
    const double spread = peakLevel - meanAbove(peakLevel - 25.0).first;
    // A peaky response needs a deeper threshold, or the mean would describe the peak alone. A
    // spread below 13 dB uses 15 dB, a spread of 14 gives about 18.7, and from about 16.4 the cap
    // of 30 takes over.
    const double width = spread < 13.0 ? 15.0 : 15.0 * std::pow(spread / 13.0, 3.0);
    const auto [level, count] = meanAbove(peakLevel - std::min(30.0, width));
    // With no point above the threshold, the response stays as it is and the gain stays 1.
    if (count > 0)
    {
        // A level of -20 dB gives a gain of 0.1, and the response is multiplied by 10.
        gain = static_cast<float>(std::pow(10.0, level / 20.0));
        vm::scale(response.data(), T, 1.0f / gain);
    }
    return OK;
}

/** The smoothed power spectrum in dB of the response over bins bins. */
ERR_CODE smoothedSpectrum(const std::vector<float>& response, int bins, float fraction, Vector<float>& out)
{
    // Starts null so that the toolbox supplies the block; it is ours to free until adoptVector
    // hands it to out.
    float* spectrum = nullptr;
    if (const auto code =
            imp2spectrum(response.data(), static_cast<int>(response.size()), &spectrum, bins, false, true);
        code != OK)
        return code;
    if (spectrum == nullptr)
        return PWR2DB_ERR;
    if (const auto code = octMagnSmooth(spectrum, bins, &spectrum, fraction); code != OK)
    {
        otb_free(spectrum);
        return code;
    }
    // The values are powers, hence the factor 10 and not 20.
    for (int k = 0; k < bins; ++k)
        spectrum[k] = 10.0f * std::log10(spectrum[k]);
    adoptVector(out, spectrum, bins);
    return OK;
}
} // namespace

RecToImpJob::Settings RecToImpJob::Settings::fromUserSettings()
{
    auto& s = SettingsManager::userSettings();
    Settings result;
    // Each default comes from the member's own initialiser, so the fallbacks are kept in one
    // place.
    result.approxPowerSpectrumResolHz =
        s.getDoubleValue(settingkeys::approxPowerSpectrumResolHz, result.approxPowerSpectrumResolHz);
    result.maxInterChannelDelayMs =
        s.getDoubleValue(settingkeys::maxInterChannelDelayMs, result.maxInterChannelDelayMs);
    result.smoothResdBOct = s.getDoubleValue(settingkeys::smoothResdBOct, result.smoothResdBOct);
    result.impulseResponseLenMs =
        s.getDoubleValue(settingkeys::impulseResponseLenMs, result.impulseResponseLenMs);
    result.dataDump = s.getBoolValue(settingkeys::dataDump, false);
    return result;
}

RecToImpJob::RecToImpJob(std::uint64_t groupId, std::uint32_t channelIndex, ovrin::OvrinDocument::Ptr doc,
                         ovrin::MultiChannelMeasurement::Ptr meas, ovrin::CaptureData::Ptr rec,
                         Vector<float> channelSegment, int delay, bool subwoofer)
    : DspChannelJob<RecToImpJob>(groupId, "RecToImpJob", channelIndex), document(std::move(doc)),
      measurement(std::move(meas)), recording(std::move(rec)), segment(channelSegment), channelDelay(delay),
      isSubwoofer(subwoofer)
{
}

RecToImpJob::~RecToImpJob()
{
    // Freeing in the destructor also covers a job that is destroyed without having run.
    releaseVector(segment);
}

ERR_CODE RecToImpJob::runChannel(std::uint32_t channelIndex)
{
    Input input;
    input.channel = channelIndex;
    input.sampleRate = static_cast<int>(document->srPlay.get());
    input.segment = segment.items;
    input.segmentLength = segment.size;
    input.channelDelay = channelDelay;
    input.isSubwoofer = isSubwoofer;
    input.attenuationDb = document->getChannelAttenuation(channelIndex);
    // Without a sweep the stimulus stays null, and the deconvolution rejects it as invalid input.
    if (measurement->sweep != nullptr)
    {
        input.stimulus = measurement->sweep->items;
        input.stimulusCount = measurement->sweep->size;
    }
    input.stimulusParameters = measurement->Stimulus;

    std::unique_ptr<ovrin::ChannelMeasurement> record;
    const auto code = process(input, Settings::fromUserSettings(), record);
    // Runs for failures as well, since process leaves a record behind on every return; release
    // gives up ownership to the measurement.
    measurement->setChannel(channelIndex, record.release());
    return code;
}

ERR_CODE RecToImpJob::process(const Input& input, const Settings& settings,
                              std::unique_ptr<ovrin::ChannelMeasurement>& record)
{
    record = std::make_unique<ovrin::ChannelMeasurement>();
    const int fs = input.sampleRate;
    // Replacing the record drops anything already written, such as a finished spectrum when a
    // later step fails.
    const auto fail = [&record](ERR_CODE code)
    {
        record = std::make_unique<ovrin::ChannelMeasurement>();
        record->error = code;
        return code;
    };

    ImpulseResult impulse;
    // 500 ms at 48000 Hz gives 24000 samples.
    const int T = static_cast<int>(static_cast<float>(settings.impulseResponseLenMs * fs / 1000.0 + 0.5));
    if (const auto code = recordingToImpulse(input, settings, T, impulse); code != OK)
        return fail(code);

    float gain = 1.0f;
    if (const auto code = normaliseLevel(impulse.response, fs, input.isSubwoofer, gain); code != OK)
        return fail(code);

    // The dumped response is already normalised, the segment is as recorded. Writing them here
    // leaves the files available even when the spectrum step fails.
    if (settings.dataDump)
    {
        dumpFloatsToTextFile("ImpResp_" + juce::String(fs) + "_" + juce::String(input.channel),
                             impulse.response.data(), impulse.response.size());
        dumpFloatsToTextFile("RecordedSegment_" + juce::String(input.channel), input.segment,
                             static_cast<size_t>(std::max(input.segmentLength, 0)));
    }

    const int spectrumLength =
        ovrin::spectrumTransformLength(static_cast<std::uint32_t>(fs), settings.approxPowerSpectrumResolHz);
    // The transform has to hold the whole response, or its tail would be missing from the
    // spectrum.
    if (spectrumLength <= 0 || spectrumLength < T)
        return fail(PWR2DB_ERR);
    if (const auto code = smoothedSpectrum(impulse.response, spectrumLength / 2 + 1,
                                           static_cast<float>(settings.smoothResdBOct), record->spectrum);
        code != OK)
        return fail(code);

    assignVector(record->impresp, impulse.response.data(), T);
    // A null block after the copy means that the allocation failed.
    if (record->impresp.items == nullptr)
        return fail(REC2IMP_MEM_ALLOC_ERR);
    // Removes the playback attenuation from the level: 6 dB divides by about 0.501, so the gain
    // roughly doubles to what full-level playback would have given.
    record->gain = gain / std::pow(10.0f, -input.attenuationDb / 20.0f);
    // Adds the offset inside the segment to the segment's own offset; an onset of -280 and a
    // channel delay of 1000 give 720.
    record->delay = impulse.onset + input.channelDelay;
    record->sr = static_cast<uint32_t>(fs);
    record->error = OK;
    return OK;
}
