// One 8-channel measurement (7.1, 10 s sweeps, one per channel) from the capture buffer to the
// stored impulse responses: the time-distance correction on one thread, then the channels'
// deconvolutions on two, as the job pool runs them. The bound, timed in the same run on the same
// two threads, is three transforms of the deconvolution length per channel (the sweep's spectrum,
// one period forward and back), which the processing cannot do without. Counters give each job's
// share of the time.

#include "../RatioMeasure.h"
#include "dsp/jobs/RecToImpJob.h"
#include "dsp/jobs/TimeDistCorrJob.h"
#include "dsp/toolbox/ArrayHelpers.h"
#include "dsp/toolbox/FftPlans.h"
#include "dsp/toolbox/LogSweep.h"
#include "dsp/toolbox/ToolboxAlloc.h"
#include "dsp/toolbox/ToolboxVector.h"

#include <simroom/OfflineRenderer.h>
#include <simroom/SimulatedRoom.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Times the way from a captured recording to one impulse response per channel, next to a lower
// bound made of bare transforms. recordingAt renders the input once per pair of arguments; the
// kernel copies it into a new capture, lets TimeDistCorrJob cut it into corrected stretches and
// passes these through onThreads to RecToImpJob. The correction has to finish first, since its
// stretches are the deconvolution's input. The two stages add their times to running sums, from
// which the counters are worked out at the end.
constexpr int channels = 8;
constexpr int threads = 2;

struct Recording
{
    // Owns the sweep that input.stimulus points into, so it has to live as long as input is used.
    ovrintoolbox::OwnedVector sweep;
    std::vector<float> samples;
    TimeDistCorrJob::Input input;
};

/** The sweep sequence of a run rendered in a simulated 7.1 room (rendered once per rate). */
const Recording& recordingAt(int rate, bool async)
{
    // Kept for the life of the process, so that repeated calls of the benchmark don't render the
    // room again. The key includes the drift flag because the two recordings differ.
    static std::map<std::pair<int, bool>, std::unique_ptr<Recording>> cache;
    auto& slot = cache[{rate, async}];
    if (slot)
        return *slot;
    slot = std::make_unique<Recording>();
    auto& r = *slot;
    simroom::RoomSettings settings;
    settings.seed = 3;
    settings.layout = simroom::SpeakerLayout::Surround71;
    settings.numListeningPositions = 1;
    // 10 ppm over the nine periods of 10.5 s adds up to about 0.95 ms, or 45 samples at 48 kHz.
    settings.recording.clockErrorPpm = async ? 10.0 : 0.0;
    const simroom::SimulatedRoom room(settings);

    auto& s = r.input.stimulusParameters;
    s.start = 10.0;
    s.end = rate / 2.0;
    s.fadeOutWinStartHzFromEnd = 300.0;
    // At 48 kHz the sweep has 480000 samples and the silence 24000, which makes a period P of
    // 504000.
    s.length = static_cast<uint32_t>(10 * rate);
    s.silence = static_cast<uint32_t>(rate / 2);
    s.iterations = 1;
    r.sweep.reset(new ovrintoolbox::Vector<float>());
    ovrintoolbox::generateLogSweep(r.sweep.get(), static_cast<int>(s.length), 0, rate, s.start, s.end,
                                   s.fadeOutWinStartHzFromEnd);
    const size_t P = s.length + s.silence;
    std::vector<std::vector<float>> played(channels, std::vector<float>((channels + 1) * P, 0.0f));
    // Runs to channels inclusive: the ninth sweep wraps round to channel 0 and starts at 8 * P,
    // which is why the buffers above hold channels + 1 periods.
    for (int c = 0; c <= channels; ++c)
        std::copy_n(r.sweep->items, s.length,
                    played[static_cast<size_t>(c % channels)].begin() + static_cast<long>(c * P));
    r.samples = simroom::render(room, played, 0, rate, rate);

    auto& in = r.input;
    in.playbackRate = in.captureRate = rate;
    in.channelCount = channels;
    in.isAsync = async;
    for (int c = 0; c < channels; ++c)
        in.isSubwoofer.push_back(room.getLoudspeaker(c).channel.isSubwoofer);
    // 24 points per octave, each about 2.9 % above the last, from 10 Hz up to 24 kHz: 270 points,
    // the same at both rates.
    for (double f = 10.0; f < 24000.0; f *= std::exp2(1.0 / 24.0))
        in.micCalibration.push_back(
            {static_cast<float>(f), static_cast<float>(room.getMicrophoneResponseDb(f, rate))});
    // Borrowed from r.sweep, not copied.
    in.stimulus = r.sweep->items;
    in.stimulusCount = r.sweep->size;
    return r;
}

/** Runs work(i) for i in [0, count) on `threads` threads. */
void onThreads(int count, const std::function<void(int)>& work)
{
    // The shared counter gives each index to exactly one thread, and a thread that finishes early
    // simply takes the next. With a count of 8 the two threads end on drawing 8 and 9.
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(
            [&]
            {
                for (int i = next++; i < count; i = next++)
                    work(i);
            });
    // Joining before the return keeps the captured references valid and lets the caller read the
    // results without a lock.
    for (auto& thread : pool)
        thread.join();
}

void BM_MeasurementToImpulseResponses(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    const bool async = state.range(1) != 0;
    const auto& recording = recordingAt(rate, async);
    const auto& in = recording.input;

    double correctionSeconds = 0.0, deconvolutionSeconds = 0.0;
    int runs = 0;
    // Atomic because the deconvolutions report from two threads. If several fail, the code stored
    // last is the one shown.
    std::atomic<bool> failed{false};
    std::atomic<int> error{0};
    const auto kernel = [&]
    {
        ovrin::CaptureData::Ptr capture = new ovrin::CaptureData();
        capture->count = static_cast<int>(recording.samples.size());
        capture->samples = ovrintoolbox::allocArray<float>(capture->count);
        // A new copy for each run, as the correction receives the capture as a mutable object
        // while the recording is shared by all runs. The copying lies outside both job times.
        std::memcpy(capture->samples, recording.samples.data(), recording.samples.size() * sizeof(float));
        ovrin::MultiChannelMeasurement::Ptr measurement = new ovrin::MultiChannelMeasurement(channels, async);

        std::vector<TimeDistCorrJob::ChannelStretch> stretches;
        correctionSeconds += velumo::bench::secondsOf(
            [&]
            {
                if (const auto code = TimeDistCorrJob::process(in, {}, *capture, stretches);
                    code != ovrintoolbox::OK)
                {
                    // A failure is noted here and turned into a benchmark error after the
                    // measurement, outside the timed code.
                    failed = true;
                    error = code;
                }
            });
        deconvolutionSeconds += velumo::bench::secondsOf(
            [&]
            {
                onThreads(static_cast<int>(stretches.size()),
                          [&](int i)
                          {
                              // Each index belongs to one thread, so the stretches can be changed
                              // here without a lock.
                              auto& stretch = stretches[static_cast<size_t>(i)];
                              std::unique_ptr<ovrin::ChannelMeasurement> record;
                              if (const auto code =
                                      RecToImpJob::process(in.channelInput(stretch), {}, record);
                                  code != ovrintoolbox::OK)
                              {
                                  failed = true;
                                  error = code;
                              }
                              // release() ends the unique_ptr's ownership, and the measurement
                              // receives the bare pointer.
                              measurement->setChannel(stretch.channel, record.release());
                              // Given back as soon as the channel is done, instead of holding all
                              // stretches until the last one.
                              ovrintoolbox::releaseVector(stretch.samples);
                          });
            });
        ++runs;
    };

    const auto& s = in.stimulusParameters;
    // D is 0.24 s rounded to whole samples, 11520 at 48 kHz. The length asked of nextFftSize is
    // then 2 * (504000 - 11520) = 984960.
    const int D = static_cast<int>(rate * 0.24 + 0.5);
    const int N = ovrintoolbox::nextFftSize(static_cast<int>(2 * (s.length + s.silence - D)));
    const ovrintoolbox::RealFft fft(N);
    // One pair of buffers per channel keeps the two threads off each other's data, and allocating
    // them here leaves the bound with nothing but transforms. A real transform of N samples has N
    // / 2 + 1 bins.
    std::vector<ovrintoolbox::RealBuffer> times;
    std::vector<ovrintoolbox::ComplexBuffer> spectra;
    for (int t = 0; t < channels; ++t)
    {
        times.emplace_back(static_cast<size_t>(N));
        spectra.emplace_back(static_cast<size_t>(N / 2 + 1));
        std::fill_n(times.back().get(), N, 0.25f);
    }
    const auto bound = [&]
    {
        onThreads(channels,
                  [&](int c)
                  {
                      // Two forward transforms and one inverse stand for the three a channel
                      // needs. The values don't matter, so they all use the same pair of buffers.
                      fft.forward(times[static_cast<size_t>(c)].get(), spectra[static_cast<size_t>(c)].get());
                      fft.forward(times[static_cast<size_t>(c)].get(), spectra[static_cast<size_t>(c)].get());
                      fft.inverse(spectra[static_cast<size_t>(c)].get(), times[static_cast<size_t>(c)].get());
                  });
        benchmark::DoNotOptimize(times[0].get()[0]);
    };

    velumo::bench::measureAgainstBound(state, kernel, bound);
    if (failed)
        state.SkipWithError(
            ("the processing failed with " +
             std::string(ovrintoolbox::errCodeName(static_cast<ovrintoolbox::ERR_CODE>(error.load()))))
                .c_str());
    // The total contains just the two jobs, so the shares add up to 1: 0.2 s and 0.6 s give 0.25
    // and 0.75. The means divide by runs, which counts every call of the kernel, as the sums do.
    const double total = correctionSeconds + deconvolutionSeconds;
    state.counters["TimeDistCorrJob_share"] = correctionSeconds / total;
    state.counters["RecToImpJob_share"] = deconvolutionSeconds / total;
    state.counters["TimeDistCorrJob_ms"] = 1e3 * correctionSeconds / runs;
    state.counters["RecToImpJob_ms"] = 1e3 * deconvolutionSeconds / runs;
}
} // namespace

// Arguments: rate, clock drift to correct (1: the recording device runs on its own clock).
BENCHMARK(BM_MeasurementToImpulseResponses)
    ->Args({48000, 0})
    ->Args({96000, 0})
    ->Args({48000, 1})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
