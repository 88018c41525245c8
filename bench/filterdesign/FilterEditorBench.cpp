// Frame costs of the filter-design chart in a window: one step of a target drag in an editor leading
// 8 linked channels, the end of that drag (stored for the 9 channels and handed to the 8 linked
// target curves), and one zoom step mirrored across 16 editors (the shown one and 15 strips that are
// not on screen). Each step is timed with the window's repaint it causes, and reported (ms) against
// a 60 Hz frame (budget_ms 16). Needs a display: run under xvfb-run.

#include "utils/testsupport/MessageLoop.h"
#include "utils/testsupport/TemporaryHome.h"
#include "view/components/filterdesign/tests/FilterDesignFixture.h"

#include <benchmark/benchmark.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>

namespace
{
using filterdesigntest::EditorFixture;

int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

void report(benchmark::State& state, double seconds)
{
    state.counters["ms"] = benchmark::Counter(1e3 * seconds / static_cast<double>(state.iterations()));
    state.counters["budget_ms"] = 16.0;
}

template <typename Work> double timed(Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

juce::MouseEvent mouseAt(juce::Component& component, juce::Point<float> position, juce::Point<float> down)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, {},
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component,
                            &component, now, down, now, 1, false);
}

/** A window holding an editor; frame() paints what the last step made dirty, as the window's next
    frame would. */
struct Window : juce::Component
{
    explicit Window(FilterEditor& editor)
    {
        setBounds(editor.getBounds().withPosition(20, 20));
        setOpaque(true);
        addToDesktop(0);
        setVisible(true);
        addAndMakeVisible(editor);
        editor.setTopLeftPosition(0, 0);
        settle();
        frame();
    }
    ~Window() override { removeFromDesktop(); }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xFF2B2D30)); }
    void frame()
    {
        if (auto* peer = getPeer())
            peer->performAnyPendingRepaintsNow();
    }
    /** Untimed: lets the X server finish showing the last frame (a window paints again only then).
        The server's answer may wait in Xlib's queue until another event arrives: a property change
        on the window brings one. */
    void settle()
    {
        static ::Display* display = XOpenDisplay(nullptr);
        if (display != nullptr && getPeer() != nullptr)
        {
            static const Atom atom = XInternAtom(display, "VELUMO_BENCH_AWAKEN", False);
            const long value = 1;
            XChangeProperty(display,
                            static_cast<::Window>(
                                reinterpret_cast<juce::pointer_sized_uint>(getPeer()->getNativeHandle())),
                            atom, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&value), 1);
            XFlush(display);
        }
        testsupport::runMessageLoopFor(15);
    }
};

/** Times step and the frame it causes, once per iteration. A window paints only when the X server
    has shown its last frame: a frame that could not paint yet is painted (and timed) once the
    server is done; one that never paints fails the benchmark. */
template <typename Step>
void measureFrames(benchmark::State& state, Window& window, TargetCurve& target, Step step)
{
    double seconds = 0.0;
    int unpainted = 0, count = 0;
    for (auto _ : state)
    {
        window.settle();
        seconds += timed(
            [&]
            {
                step(++count);
                window.frame();
            });
        for (int tries = 0; target.dirty && tries < 20; ++tries)
        {
            window.settle();
            seconds += timed([&] { window.frame(); });
        }
        unpainted += target.dirty ? 1 : 0;
    }
    report(state, seconds);
    state.counters["unpainted"] = unpainted;
    if (unpainted > 0)
        state.SkipWithError("some frames were not painted");
}

void TargetDragStepEightLinked(benchmark::State& state)
{
    testsupport::TemporaryHome home;
    EditorFixture f(9, 8, {0, 0, 1600, 800});
    Window window(*f.editor);
    auto target = f.editor->getTargetCurve();
    const auto start = target->getPoint(2);
    target->mouseDown(mouseAt(*target, start, start));
    measureFrames(state, window, *target,
                  [&](int step)
                  {
                      const juce::Point<float> to(start.x + static_cast<float>(step % 40),
                                                  start.y - static_cast<float>(step % 20));
                      target->mouseDrag(mouseAt(*target, to, start));
                  });
    if (!target->moved)
        state.SkipWithError("the drag did not move the point");
}

void TargetDragEndEightLinked(benchmark::State& state)
{
    testsupport::TemporaryHome home;
    EditorFixture f(9, 8, {0, 0, 1600, 800});
    Window window(*f.editor);
    auto target = f.editor->getTargetCurve();
    measureFrames(state, window, *target,
                  [&](int step)
                  {
                      const auto from = target->getPoint(2);
                      const juce::Point<float> to(from.x + ((step % 2) != 0 ? 6.0f : -6.0f), from.y);
                      target->mouseDown(mouseAt(*target, from, from));
                      target->mouseDrag(mouseAt(*target, to, from));
                      target->mouseUp(mouseAt(*target, to, from));
                  });
    if (f.stored(8).tgtBreakPoints.size() != 3 || f.document->getChannelFilters(8).valid)
        state.SkipWithError("the linked channel did not store the target");
}

void ZoomStepMirroredAcrossSixteen(benchmark::State& state)
{
    testsupport::TemporaryHome home;
    // One project of 16 channels; the shown editor and 15 strips that are not on screen.
    EditorFixture f(16, 0, {0, 0, 1600, 800});
    std::vector<std::unique_ptr<FilterEditor>> others;
    auto* proxy = ovrin::DataProxy::getInstance();
    for (unsigned ch = 1; ch < 16; ++ch)
    {
        auto editor = std::make_unique<FilterEditor>("Spectrum", false);
        editor->channel = ch;
        editor->setBounds(0, 0, 1600, 800);
        editor->setUp();
        editor->showView(0, 0, false);
        editor->getSeries(editor->avgBeforeId)->setDataProvider(f.spectrum(ch));
        auto target = editor->getTargetCurve();
        target->setParameters(&proxy->entries[ch].target);
        target->parametersChanged();
        others.push_back(std::move(editor));
    }
    // The strip's mirroring: every other editor repeats the step as a follower.
    auto connection = f.editor->zoomSignal.connect(
        [&](chart::SSystemRange range, chart::Action action, bool)
        {
            for (auto& other : others)
            {
                if (action == chart::Action_kZoomIn)
                    other->zoomIn(range, true);
                else
                    other->zoomBack(true);
                other->repaint();
            }
        });
    Window window(*f.editor);
    measureFrames(state, window, *f.editor->getTargetCurve(),
                  [&](int step)
                  {
                      if ((step % 2) != 0)
                          f.editor->zoomIn({60.0f, -20.0f, 6000.0f, 10.0f}, false);
                      else
                          f.editor->zoomBack(false);
                  });
    if (f.document->isModified() || others.back()->history.size() > 1)
        state.SkipWithError("a zoom stored something or was not mirrored");
}
} // namespace

BENCHMARK(TargetDragStepEightLinked)->Unit(benchmark::kMillisecond);
BENCHMARK(TargetDragEndEightLinked)->Unit(benchmark::kMillisecond);
BENCHMARK(ZoomStepMirroredAcrossSixteen)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    XSetErrorHandler(ignoreXError); // as the application does: no window manager is needed
    juce::ScopedJuceInitialiser_GUI gui;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
