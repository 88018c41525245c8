// Frame costs of the chart library and the waveform display. Each benchmark reports its time per
// operation (ms) and its budget (budget_ms); a 60 Hz display gives a frame 16 ms. Needs a display
// (the chart's tooltip is a window of its own): run under xvfb-run.

#include "view/charts/CartesianChart.h"
#include "view/charts/ResponseSeries.h"
#include "view/components/WaveFormComponent.h"

#include "dsp/toolbox/ToolboxAlloc.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cmath>
#include <memory>

namespace
{
// A synthetic response whose frequencies ascend strictly, which the binary search in indexBefore
// and the front and back lookups in minX and maxX depend on. Charts and series get it as a raw
// pointer, so its holders keep it in a unique_ptr: the address stays the same when their vector
// grows.
class Curve : public ovrin::IDataProvider<float>
{
public:
    explicit Curve(int count, float shift = 0.0f)
    {
        for (int i = 0; i < count; ++i)
        {
            // Logarithmic spacing from 5 Hz (i = 0) to 24000 Hz (i = count - 1). With three points
            // the middle one is 5 * sqrt(4800), about 346 Hz. The count must be at least 2, since
            // a single point would divide zero by zero.
            const auto f = 5.0 * std::pow(24000.0 / 5.0, i / (count - 1.0));
            xs.push_back(static_cast<float>(f));
            ys.push_back(
                static_cast<float>(6.0 * std::sin(3.0 * std::log(f)) + shift + 0.3 * std::sin(i * 0.7)));
        }
    }
    // Index of the last point at or below x. For frequencies 5, 346 and 24000, x = 400 finds 24000
    // as the first larger one and gives index 1. An x below the first point gives 0, and one
    // beyond the last point gives the last index.
    uint32_t indexBefore(float x) const override
    {
        const auto it = std::upper_bound(xs.begin(), xs.end(), x);
        return it == xs.begin() ? 0u : static_cast<uint32_t>(it - xs.begin() - 1);
    }
    float minX() const override { return xs.front(); }
    float maxX() const override { return xs.back(); }
    float minY() const override { return -10.0f; }
    float maxY() const override { return 10.0f; }
    std::pair<float, float> point(int32_t i) const override { return {x(i), y(i)}; }
    float x(int32_t i) const override { return xs[static_cast<size_t>(i)]; }
    float y(int32_t i) const override { return ys[static_cast<size_t>(i)]; }
    uint32_t size() const override { return static_cast<uint32_t>(xs.size()); }

private:
    std::vector<float> xs, ys;
};

// Takes the seconds summed over the whole run and divides by the iterations, so 0.5 s over 100
// iterations is reported as 5 ms. It belongs after the benchmark loop, when the iteration count is
// complete.
void report(benchmark::State& state, double seconds, double budgetMs)
{
    state.counters["ms"] = benchmark::Counter(1e3 * seconds / static_cast<double>(state.iterations()));
    state.counters["budget_ms"] = budgetMs;
}

template <typename Work> double timed(Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/** Times work once per iteration, after the untimed preparation; reports ms and the budget. */
template <typename Prepare, typename Work>
void measure(benchmark::State& state, double budgetMs, Prepare&& prepare, Work&& work)
{
    double seconds = 0.0;
    // Only the ms counter leaves the preparation out. The library's own time column, and the
    // iteration count it picks from that time, include prepare as well as work.
    for (auto _ : state)
    {
        prepare();
        seconds += timed(work);
    }
    report(state, seconds, budgetMs);
}

/** A 1920 x 1080 frequency chart with `count` curves of `points` points each. */
struct FrequencyChart
{
    FrequencyChart(int count, int points)
    {
        chart.coordinateSystem->xScale = 1;
        chart.setSize(1920, 1080);
        chart.applyRange(full);
        chart.showView(0, 0, false);
        for (int i = 0; i < count; ++i)
        {
            // Each curve lies 1 dB above the one before, so the curves do not cover each other.
            curves.push_back(std::make_unique<Curve>(points, static_cast<float>(i)));
            series.emplace_back(new FrequencyResponse("Curve " + juce::String(i), i, 2.0f));
            chart.addSeries(series.back(), 0, i);
            series.back()->setDataProvider(curves.back().get());
        }
        // A software image keeps the drawing in main memory, with no window involved. Its size
        // comes from the plot area, so it is made after the chart has its size.
        image = juce::Image(juce::Image::ARGB, chart.plotArea.getWidth(), chart.plotArea.getHeight(), true,
                            juce::SoftwareImageType());
    }

    void rebuildAll()
    {
        for (auto& s : series)
            s->updateIfNeeded();
    }

    // Draws the series alone, without axes or the rest of the chart. Clearing first gives every
    // pass the same empty image to draw on.
    void paintAll()
    {
        image.clear(image.getBounds());
        juce::Graphics g(image);
        for (auto& s : series)
            s->drawSeries(g);
    }

    // The order is lowest x, lowest y, highest x, highest y.
    const chart::SSystemRange full{10.0f, -30.0f, 22050.0f, 15.0f};
    CartesianChart chart{"Bench"};
    std::vector<std::unique_ptr<Curve>> curves;
    std::vector<boost::shared_ptr<FrequencyResponse>> series;
    juce::Image image;
};

void SeriesRebuildAndPaint(benchmark::State& state)
{
    FrequencyChart f(1, 65536);
    int step = 0;
    measure(
        state, 16.0,
        [&]
        {
            // Alternates between 2 and 1, so the range switches between 20 to 11025 Hz and 10 to
            // 22050 Hz. Each iteration thus has a range the stored points were not built for.
            // Setting the range and marking the series stay outside the timing.
            const auto shift = 1.0f + static_cast<float>(++step % 2);
            f.chart.currentRange = {10.0f * shift, -30.0f, 22050.0f / shift, 15.0f};
            f.chart.refreshAllSeries();
        },
        [&]
        {
            f.rebuildAll();
            f.paintAll();
        });
}

void SeriesRepaint(benchmark::State& state)
{
    FrequencyChart f(1, 65536);
    f.rebuildAll();
    // Nothing is dirty: only the stored points are stroked.
    measure(
        state, 16.0, [] {},
        [&]
        {
            f.rebuildAll();
            f.paintAll();
        });
}

void ZoomStep(benchmark::State& state)
{
    FrequencyChart f(6, 8192);
    measure(
        state, 16.0,
        [&]
        {
            // Undoes the zoom of the previous iteration so that each timed zoom starts from the
            // same range. The first iteration has no history to go back to. Rebuilding here keeps
            // the cost of the way back out of the timed step.
            if (!f.chart.history.empty())
            {
                f.chart.zoomBack(true);
                f.rebuildAll();
            }
        },
        [&]
        {
            f.chart.zoomIn({100.0f, -20.0f, 5000.0f, 10.0f}, true);
            f.rebuildAll();
        });
}

void PanSixtyRangeChanges(benchmark::State& state)
{
    FrequencyChart f(6, 8192);
    measure(
        state, 1000.0, [] {}, [&] { // one second of frames
            for (int i = 0; i < 60; ++i)
            {
                // The factor grows by 2 % per frame from 1 to about 3.2, moving the range from
                // 20-2000 Hz to about 64-6430 Hz. The ratio of its ends stays 100, so this is a
                // pure pan on a logarithmic axis.
                const auto factor = std::pow(1.02f, static_cast<float>(i));
                f.chart.applyRange({20.0f * factor, -30.0f, 2000.0f * factor, 15.0f});
                f.rebuildAll();
            }
        });
}

void AxesImage(benchmark::State& state)
{
    CartesianCoordinateSystem system;
    system.xScale = 1;
    system.setXRange(10.0f, 22050.0f);
    system.setYRange(-35.0f, 20.0f);
    system.setSize(1920, 1080);
    measure(
        state, 16.0, [] {},
        [&]
        {
            system.updateGrid();
            system.getAxesImage(); // not on screen: drawn when asked for
        });
}

void HitTestPerMouseMove(benchmark::State& state)
{
    FrequencyChart f(1, 65536);
    auto& s = *f.series.front();
    std::vector<std::unique_ptr<Curve>> extras;
    for (unsigned key = 0; key < 8; ++key)
    {
        extras.push_back(std::make_unique<Curve>(4096, 2.0f * static_cast<float>(key + 1)));
        s.setExtraDataProvider(extras.back().get(), key);
    }
    s.invalidate();
    s.updateIfNeeded();
    // Guards against timing hit tests on empty paths. After the error is set, the loop in measure
    // runs no iterations.
    if (s.screenPoints.size() < 1800 || s.extraPaths.size() != 8)
        state.SkipWithError("the paths were not built");
    int x = 0;
    bool hit = false;
    // Below every curve: all paths are tested.
    measure(
        state, 1.0, [&] { x = (x + 37) % s.getWidth(); }, [&] { hit = s.hitTest(x, s.getHeight() - 5); });
    // Keeps the result in use, so that the compiler cannot drop the hit tests.
    benchmark::DoNotOptimize(hit);
}

/** An 8-channel measurement of 12 s at 96 kHz: the capture is the one microphone recording. */
struct Capture
{
    Capture()
    {
        measurement = new ovrin::MultiChannelMeasurement(8, false);
        measurement->capture = new ovrin::CaptureData();
        measurement->capture->count = 12 * 96000;
        measurement->capture->samples = ovrintoolbox::allocArray<float>(12 * 96000);
        for (int i = 0; i < 12 * 96000; ++i)
            measurement->capture->samples[i] = static_cast<float>(0.5 * std::sin(i * 0.01));
        measurement->waveform.size = 1024;
        measurement->waveform.items = ovrintoolbox::allocArray<float>(1024);
        display.setSize(1000, 120);
        // The display asks for the number of recorded samples through this callback. It holds
        // this, so a Capture must stay where it was built.
        display.capturedSamples = [this]
        {
            return captured;
        };
        display.setSource(measurement, true);
    }

    ovrin::MultiChannelMeasurement::Ptr measurement;
    WaveFormComponent display;
    int64_t captured = 0;
};

void WaveformTick(benchmark::State& state)
{
    Capture c;
    measure(
        state, 1.0,
        [&]
        {
            // The count wraps to 0 after 1200 ticks (1152000 / 960). Only then is it below 960,
            // and the source is set again to start a new recording.
            c.captured = (c.captured + 960) % (12 * 96000); // 10 ms of new samples per tick
            if (c.captured < 960)
                c.display.setSource(c.measurement, true);
        },
        [&] { c.display.tick(); });
}

void WaveformWholeCaptureInOneTick(benchmark::State& state)
{
    Capture c;
    measure(
        state, 16.0,
        [&]
        {
            // Set again before every tick, so that each iteration faces the whole 1152000 samples
            // and not just the first one.
            c.display.setSource(c.measurement, true);
            c.captured = 12 * 96000;
        },
        [&] { c.display.tick(); });
}

// Xlib's default handler prints the error and ends the process; returning from this one lets the
// run go on.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

// The units apply to the library's own time columns. The ms and budget_ms counters are in
// milliseconds for every benchmark, also for those listed in microseconds.
BENCHMARK(SeriesRebuildAndPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(SeriesRepaint)->Unit(benchmark::kMillisecond);
BENCHMARK(ZoomStep)->Unit(benchmark::kMillisecond);
BENCHMARK(PanSixtyRangeChanges)->Unit(benchmark::kMillisecond);
BENCHMARK(AxesImage)->Unit(benchmark::kMillisecond);
BENCHMARK(HitTestPerMouseMove)->Unit(benchmark::kMicrosecond);
BENCHMARK(WaveformTick)->Unit(benchmark::kMicrosecond);
BENCHMARK(WaveformWholeCaptureInOneTick)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    XSetErrorHandler(ignoreXError); // as the application does: no window manager is needed
    // Must live as long as the benchmarks run, since they create JUCE components. This is why the
    // file has its own main.
    juce::ScopedJuceInitialiser_GUI gui;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
