// Speed of the simulated room: impulse responses, the offline render of a 10 s sweep at 96 kHz,
// and the streaming form's cost per block.

#include "simroom/LogSweep.h"
#include "simroom/OfflineRenderer.h"
#include "simroom/StreamingRenderer.h"

#include <benchmark/benchmark.h>

using namespace simroom;

namespace
{
RoomSettings benchmarkSettings()
{
    RoomSettings settings;
    settings.layout = SpeakerLayout::Surround51;
    return settings;
}
} // namespace

static void ImpulseResponse(benchmark::State& state)
{
    // The room is built before the timed loop, so only the impulse response computation is
    // measured.
    const SimulatedRoom room(benchmarkSettings());
    const auto rate = static_cast<double>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(room.getImpulseResponse(0, 0, rate));
}
BENCHMARK(ImpulseResponse)->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond);

static void RenderTenSecondSweepAt96k(benchmark::State& state)
{
    const SimulatedRoom room(benchmarkSettings());
    const double rate = 96000.0;
    const OfflineRenderer renderer(room, 0, rate);
    // One entry per output channel of the 5.1 layout; the five left empty play silence.
    std::vector<std::vector<float>> played(6);
    // 960000 samples; the 40 kHz end stays below the 48 kHz Nyquist limit, above which
    // makeLogSweep throws.
    played[0] = makeLogSweep(rate, static_cast<int>(10 * rate), 20.0, 40000.0);
    // Each call restarts the recording chain, so every iteration renders the same recording.
    for (auto _ : state)
        benchmark::DoNotOptimize(renderer.render(played));
}
BENCHMARK(RenderTenSecondSweepAt96k)->Unit(benchmark::kMillisecond);

static void StreamingBlock(benchmark::State& state)
{
    // Two of six loudspeakers playing, 256-sample blocks at 48 kHz.
    const SimulatedRoom room(benchmarkSettings());
    const double rate = 48000.0;
    // One renderer serves all iterations, so its streaming state carries over from block to block.
    StreamingRenderer renderer(room, 0, rate);
    const auto sweep = makeLogSweep(rate, static_cast<int>(rate), 20.0, 20000.0);
    std::vector<float> recorded(static_cast<std::size_t>(renderer.getMaxRecordedSamples(256)));
    std::size_t position = 0;
    for (auto _ : state)
    {
        const float* channels[] = {
            sweep.data() + position, sweep.data() + position, nullptr, nullptr, nullptr, nullptr};
        benchmark::DoNotOptimize(renderer.process(channels, 256, recorded.data()));
        // The modulus is 48000 - 256 = 47744, so a block ends at sample 47999 at the latest and
        // never reads past the sweep. After 47616 the position wraps to 128, not 0.
        position = (position + 256) % (sweep.size() - 256);
    }
    // Items are sample frames: items per second divided by 48000 gives the speed relative to real
    // time.
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(StreamingBlock);
BENCHMARK_MAIN();
