/*
 * Renders the samples of one stimulus, a periodic log sweep or pink noise, at the sample rate the
 * caller wants. Lengths are given in samples at the variant's own rate and are converted first, so
 * the duration stays the same at any output rate. Gains and speakers are not applied here: the
 * result is one channel at a fixed level.
 */
#include "stimulus_signal.h"

#include "simroom/DeterministicRandom.h"
#include "simroom/LogSweep.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace velumo::endpoint_sim
{
namespace
{

constexpr double sweepAmplitude = 0.5;
constexpr double noiseRms = 0.125;

// 1000 samples at 48000 Hz become 2000 at 96000 Hz. Negative counts become 0, and a variant
// without a positive rate keeps its count.
int scaledLength(int samples, double variantRate, double sampleRate)
{
    return static_cast<int>(
        std::lround(std::max(0, samples) * (variantRate > 0.0 ? sampleRate / variantRate : 1.0)));
}

std::vector<float> renderSweep(const ovi::endpoint::LogSweepInfo& sweep, double sampleRate)
{
    const int length = scaledLength(sweep.length(), sweep.samplerate(), sampleRate);
    const int silence = scaledLength(sweep.silence(), sweep.samplerate(), sampleRate);
    const double startHz = sweep.start_freq();
    const double endHz = sweep.end_freq();
    // Written as a negated condition so that NaN frequencies are rejected too; the logarithms
    // below need a positive start and a ratio above 1.
    if (!(startHz > 0.0 && startHz < endHz))
        throw std::invalid_argument("log sweep needs 0 < start frequency < end frequency");
    // The sweep reaches end - tail at t = T ln((end - tail) / start) / ln(end / start); it fades out
    // from there to its end (and fades in as long, so that it starts without a click).
    const double tailStartHz = std::max(startHz, endHz - sweep.fade_out_tail_hz());
    const double tailStart = length * std::log(tailStartHz / startHz) / std::log(endHz / startHz);
    // For 20 to 20000 Hz with a 2000 Hz tail and 48000 samples, the tail starts near sample 47268,
    // giving a fade of 732. The upper limit keeps the two fades from overlapping, except in very
    // short sweeps, where the minimum of 16 wins.
    const int fade = std::clamp(static_cast<int>(length - tailStart), 16, std::max(16, length / 2 - 1));
    const auto once = simroom::makeLogSweep(sampleRate, length, startHz, endHz, sweepAmplitude, fade);

    std::vector<float> signal;
    const int periods = std::max(1, sweep.num_periods());
    signal.reserve(static_cast<std::size_t>(periods) * static_cast<std::size_t>(length + silence));
    for (int period = 0; period < periods; ++period)
    {
        signal.insert(signal.end(), once.begin(), once.end());
        signal.insert(signal.end(), static_cast<std::size_t>(silence), 0.0f);
    }
    return signal;
}

/** Pink noise: white noise through Paul Kellet's refined -3 dB/octave filter, scaled to a
    fixed RMS. The same variant always gives the same noise. */
std::vector<float> renderPinkNoise(const ovi::endpoint::PinkNoiseInfo& noise, double sampleRate)
{
    const int length = scaledLength(noise.length(), noise.samplerate(), sampleRate);
    simroom::DeterministicRandom random(0x50494e4bu, "endpoint-sim pink noise",
                                        std::uint64_t(noise.variant()));
    std::vector<double> pink(static_cast<std::size_t>(length));
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, sumSquares = 0;
    for (auto& sample : pink)
    {
        const double white = random.uniform(-1.0, 1.0);
        b0 = 0.99886 * b0 + white * 0.0555179;
        b1 = 0.99332 * b1 + white * 0.0750759;
        b2 = 0.96900 * b2 + white * 0.1538520;
        b3 = 0.86650 * b3 + white * 0.3104856;
        b4 = 0.55000 * b4 + white * 0.5329522;
        b5 = -0.7616 * b5 - white * 0.0168980;
        sample = b0 + b1 + b2 + b3 + b4 + b5 + b6 + white * 0.5362;
        // Set after the sum, so that b6 adds the previous white value to the next sample.
        b6 = white * 0.115926;
        sumSquares += sample * sample;
    }
    // An empty or silent signal gets scale 0, which avoids dividing by zero.
    const double scale = length > 0 && sumSquares > 0.0 ? noiseRms / std::sqrt(sumSquares / length) : 0.0;
    std::vector<float> signal(pink.size());
    std::transform(pink.begin(), pink.end(), signal.begin(), [scale](double x) { return float(x * scale); });
    return signal;
}

} // namespace

std::vector<float> renderStimulus(const StimulusPlayback& playback, double sampleRate)
{
    if (const auto* sweep = std::get_if<ovi::endpoint::LogSweepInfo>(&playback.parameters))
        return renderSweep(*sweep, sampleRate);
    return renderPinkNoise(std::get<ovi::endpoint::PinkNoiseInfo>(playback.parameters), sampleRate);
}

} // namespace velumo::endpoint_sim
