#pragma once

#include "dsp/jobs/RecToImpJob.h"
#include "dsp/jobs/TimeDistCorrJob.h"
#include "dsp/toolbox/LogSweep.h"
#include "dsp/toolbox/Resampler.h"
#include "dsp/toolbox/ToolboxAlloc.h"
#include "dsp/toolbox/ToolboxVector.h"

#include <simroom/OfflineRenderer.h>
#include <simroom/SimulatedRoom.h>

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <stdexcept>
#include <vector>

namespace processingtest
{
/** How a measurement run plays its sweeps. */
struct SweepPlan
{
    int rate = 48000;
    double sweepSeconds = 2.0;
    double silenceSeconds = 0.5;
    unsigned iterations = 1;
    double startHz = 10.0;
    double fadeOutHz = 300.0;
    /** Recorded silence after the extra sweep. */
    double tailSeconds = 1.0;
};

/** A measurement as the run leaves it: the stimulus, its parameters and the recording of the
    sweeps played channel after channel (each `iterations` times), then once more on channel 0. */
struct SimulatedMeasurement
{
    ovrin::MultiChannelMeasurement::Ptr measurement;
    ovrin::CaptureData::Ptr recording;
};

inline ovrin::CaptureData::Ptr toCapture(const std::vector<float>& samples)
{
    ovrin::CaptureData::Ptr capture = new ovrin::CaptureData();
    capture->samples = ovrintoolbox::allocArray<float>(static_cast<int64_t>(samples.size()));
    capture->count = static_cast<int>(samples.size());
    std::copy(samples.begin(), samples.end(), capture->samples);
    return capture;
}

/** The sweep sequence of a run for the room's channels, as played (one signal per channel). */
inline std::vector<std::vector<float>> playedSignals(const ovrin::MultiChannelMeasurement& m, int channels)
{
    const auto& s = m.Stimulus;
    const size_t P = s.length + s.silence, B = P * s.iterations;
    const size_t K = static_cast<size_t>(channels) * s.iterations;
    std::vector<std::vector<float>> played(static_cast<size_t>(channels),
                                           std::vector<float>((K + 1) * P, 0.0f));
    const auto place = [&](int channel, size_t at)
    {
        std::copy_n(m.sweep->items, s.length,
                    played[static_cast<size_t>(channel)].begin() + static_cast<long>(at));
    };
    for (int c = 0; c < channels; ++c)
        for (unsigned i = 0; i < s.iterations; ++i)
            place(c, static_cast<size_t>(c) * B + i * P);
    place(0, K * P);
    return played;
}

/** Plays the sequence in the room at position 0 and records it. */
inline SimulatedMeasurement recordMeasurement(const simroom::SimulatedRoom& room, const SweepPlan& plan)
{
    const int channels = room.getNumChannels();
    SimulatedMeasurement result;
    result.measurement = new ovrin::MultiChannelMeasurement(static_cast<uint32_t>(channels), false);
    auto& s = result.measurement->Stimulus;
    s.start = plan.startHz;
    s.end = plan.rate / 2.0;
    s.fadeOutWinStartHzFromEnd = plan.fadeOutHz;
    s.length = static_cast<uint32_t>(plan.sweepSeconds * plan.rate);
    s.silence = static_cast<uint32_t>(plan.silenceSeconds * plan.rate);
    s.iterations = plan.iterations;
    result.measurement->sweep.reset(new ovrintoolbox::Vector<float>());
    if (ovrintoolbox::generateLogSweep(result.measurement->sweep.get(), static_cast<int>(s.length), 0,
                                       plan.rate, s.start, s.end,
                                       s.fadeOutWinStartHzFromEnd) != ovrintoolbox::OK)
        throw std::runtime_error("sweep");
    const simroom::OfflineRenderer renderer(room, 0, plan.rate);
    result.recording = toCapture(renderer.render(playedSignals(*result.measurement, channels),
                                                 static_cast<int>(plan.tailSeconds * plan.rate)));
    result.measurement->capture = result.recording;
    return result;
}

/** Input of the time-distance correction for a measurement of the room at plan's rate. */
inline TimeDistCorrJob::Input correctionInput(const simroom::SimulatedRoom& room,
                                              const SimulatedMeasurement& m, int rate)
{
    TimeDistCorrJob::Input in;
    in.playbackRate = in.captureRate = rate;
    in.channelCount = m.measurement->nbrOfChannels;
    for (int c = 0; c < room.getNumChannels(); ++c)
        in.isSubwoofer.push_back(room.getLoudspeaker(c).channel.isSubwoofer);
    in.isAsync = m.measurement->isAsync;
    in.stimulus = m.measurement->sweep->items;
    in.stimulusCount = m.measurement->sweep->size;
    in.stimulusParameters = m.measurement->Stimulus;
    return in;
}

/** Runs the correction and then every channel's deconvolution, as the job group does. */
inline ovrintoolbox::ERR_CODE
processMeasurement(const TimeDistCorrJob::Input& in, ovrin::CaptureData& recording,
                   std::vector<std::unique_ptr<ovrin::ChannelMeasurement>>& records,
                   const TimeDistCorrJob::Settings& settings = {})
{
    std::vector<TimeDistCorrJob::ChannelStretch> stretches;
    const auto code = TimeDistCorrJob::process(in, settings, recording, stretches);
    if (code != ovrintoolbox::OK)
        return code;
    records.clear();
    for (auto& stretch : stretches)
    {
        std::unique_ptr<ovrin::ChannelMeasurement> record;
        RecToImpJob::process(in.channelInput(stretch), {}, record);
        ovrintoolbox::releaseVector(stretch.samples);
        records.push_back(std::move(record));
    }
    return ovrintoolbox::OK;
}

/** Power spectrum of x zero-padded to n (double precision, the test's own plan). */
inline std::vector<double> powerSpectrum(const std::vector<double>& x, int n)
{
    std::vector<double> in(static_cast<size_t>(n), 0.0);
    std::copy_n(x.begin(), std::min<size_t>(x.size(), in.size()), in.begin());
    std::vector<std::complex<double>> out(static_cast<size_t>(n / 2 + 1));
    auto* plan =
        fftw_plan_dft_r2c_1d(n, in.data(), reinterpret_cast<fftw_complex*>(out.data()), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    std::vector<double> power(out.size());
    for (size_t k = 0; k < out.size(); ++k)
        power[k] = std::norm(out[k]);
    return power;
}

/** The largest level difference in dB between two responses over bands of `bandsPerOctave` from
    lowHz to highHz (energy per band), skipping bands of b more than `floorDb` below its loudest. */
inline double largestBandDifferenceDb(const std::vector<double>& a, const std::vector<double>& b, int rate,
                                      double lowHz, double highHz, double bandsPerOctave = 12.0,
                                      double floorDb = 200.0)
{
    const int n = 1 << static_cast<int>(std::ceil(std::log2(std::max(a.size(), b.size()) * 2.0)));
    const auto pa = powerSpectrum(a, n), pb = powerSpectrum(b, n);
    const double binHz = static_cast<double>(rate) / n;
    std::vector<std::pair<double, double>> bands;
    double loudest = 0.0;
    for (double f = lowHz; f * std::exp2(1.0 / bandsPerOctave) <= highHz * 1.0000001;
         f *= std::exp2(1.0 / bandsPerOctave))
    {
        const auto from = static_cast<size_t>(std::ceil(f / binHz));
        const auto to = static_cast<size_t>(std::floor(f * std::exp2(1.0 / bandsPerOctave) / binHz));
        double ea = 0.0, eb = 0.0;
        for (size_t k = from; k <= to && k < pa.size(); ++k)
        {
            ea += pa[k];
            eb += pb[k];
        }
        bands.emplace_back(ea, eb);
        loudest = std::max(loudest, eb);
    }
    double worst = 0.0;
    for (const auto& [ea, eb] : bands)
        if (eb > 0.0 && 10.0 * std::log10(eb / loudest) > -floorDb)
            worst = std::max(worst, std::fabs(10.0 * std::log10(ea / eb)));
    return worst;
}

/** The stored response scaled back by its gain (the recorded level), as doubles. */
inline std::vector<double> recordedLevelResponse(const ovrin::ChannelMeasurement& record)
{
    std::vector<double> out(static_cast<size_t>(record.impresp.size));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<double>(record.impresp.items[i]) * record.gain;
    return out;
}

/** The true response cut as the stored one: T samples from index `from` (zeros before index 0). */
inline std::vector<double> cutResponse(const std::vector<float>& response, long from, size_t count)
{
    std::vector<double> out(count, 0.0);
    for (size_t i = 0; i < count; ++i)
    {
        const long at = from + static_cast<long>(i);
        if (at >= 0 && at < static_cast<long>(response.size()))
            out[i] = response[static_cast<size_t>(at)];
    }
    return out;
}
} // namespace processingtest
