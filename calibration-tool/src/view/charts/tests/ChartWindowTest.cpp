// Charts in real X windows, driven by real pointer events (xdotool), with screenshots of the screen
// saved as test artefacts under <build>/test-artefacts/chart-screenshots.

#include "dsp/toolbox/ToolboxAlloc.h"
#include "model/proxy/DataProxy.h"
#include "utils/testsupport/MessageLoop.h"
#include "utils/testsupport/TemporaryHome.h"
#include "view/charts/ImpulseChart.h"
#include "view/charts/ResponseSeries.h"
#include "view/charts/tests/ChartTestSupport.h"
#include "view/components/VULevelMeter.h"
#include "view/components/WaveFormComponent.h"
#include "view/tests/support/TopLevelWindow.h"
#include "view/tests/support/XWindowDriver.h"

#include <gtest/gtest.h>

#include <cmath>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

namespace
{
using charttest::VectorProvider;

using namespace xwindowtest;

struct Host : TopLevelWindow
{
    Host(const juce::String& title, juce::Rectangle<int> bounds)
        : TopLevelWindow(title, bounds, juce::Colour(0xFF2B2D30))
    {
    }
};

/** Waits until the X server shows a window of this process. */
void waitUntilMapped()
{
    run("xdotool search --sync --onlyvisible --pid " + juce::String(static_cast<int>(getpid())));
}

/** The pointer as the application has seen it: at the position and with no button down. */
void waitForPointer(juce::Point<int> screen)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    EXPECT_TRUE(
        waitFor([&] { return source.getScreenPosition().roundToInt() == screen && !source.isDragging(); }))
        << screen.toString();
}

void move(juce::Point<int> to)
{
    run("xdotool mousemove " + juce::String(to.x) + " " + juce::String(to.y));
    waitForPointer(to);
}

void drag(juce::Point<int> from, juce::Point<int> to)
{
    move(from);
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    run("xdotool mousedown 1");
    EXPECT_TRUE(waitFor([&] { return source.isDragging(); })) << "press at " << from.toString();
    run("xdotool mousemove " + juce::String((from.x + to.x) / 2) + " " + juce::String((from.y + to.y) / 2) +
        " mousemove " + juce::String(to.x) + " " + juce::String(to.y));
    EXPECT_TRUE(waitFor([&] { return source.getScreenPosition().roundToInt() == to; }));
    run("xdotool mouseup 1");
    waitForPointer(to);
}

/** Counts the button releases the application handles, wherever they land. */
struct ReleaseCounter : juce::MouseListener
{
    ReleaseCounter() { juce::Desktop::getInstance().addGlobalMouseListener(this); }
    ~ReleaseCounter() override { juce::Desktop::getInstance().removeGlobalMouseListener(this); }
    void mouseUp(const juce::MouseEvent&) override { ++count; }
    int count = 0;
};

void doubleClick(juce::Point<int> at)
{
    move(at);
    ReleaseCounter releases;
    run("xdotool click --repeat 2 --delay 60 1");
    // The pointer is already there: wait for both releases, or a busy machine checks too early.
    EXPECT_TRUE(waitFor([&] { return releases.count >= 2; })) << "double click at " << at.toString();
    waitForPointer(at);
}

/** What the screen shows of a window (and any window over it), saved as a PNG artefact. */
juce::Image screenshot(juce::Component& window, const juce::String& name)
{
    return juce::ImageFileFormat::loadFrom(saveScreenshot(window, "chart-screenshots", name));
}

/** A loudspeaker-like response: a bass bump, a presence dip and a steep top end. */
VectorProvider knownCurve()
{
    std::vector<float> xs, ys;
    for (int i = 0; i < 400; ++i)
    {
        const auto f = 5.0 * std::pow(22050.0 / 5.0, i / 399.0);
        const auto g = 6.0 * std::exp(-std::pow(std::log10(f / 120.0), 2) / 0.08) -
                       4.0 * std::exp(-std::pow(std::log10(f / 2500.0), 2) / 0.01) -
                       10.0 * std::log10(1.0 + std::pow(f / 8000.0, 4)) -
                       10.0 * std::log10(1.0 + std::pow(30.0 / f, 4));
        xs.push_back(static_cast<float>(f));
        ys.push_back(static_cast<float>(g));
    }
    return VectorProvider(xs, ys);
}

class ChartWindow : public testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;

    // One pointer per X server: test programs that ctest runs side by side take turns.
    juce::InterProcessLock pointer{xwindowtest::pointerLockName()};

    void SetUp() override
    {
        if (!haveTools())
            GTEST_SKIP() << "needs a display, xdotool and ImageMagick's import";
        ASSERT_TRUE(pointer.enter(120000));
    }

    void TearDown() override { pointer.exit(); }
};

TEST_F(ChartWindow, FrequencyChartZoomsByRubberBandWalksBackByDoubleClickAndShowsValues)
{
    Host host("Frequency chart", {40, 40, 1000, 600});
    CartesianChart chart("Spectrum");
    chart.coordinateSystem->xScale = 1;
    chart.coordinateSystem->setXAxisLabel("Frequency, Hz");
    chart.coordinateSystem->setYAxisLabel("Level, dB");
    auto curve = knownCurve();
    boost::shared_ptr<FrequencyResponse> measured(new FrequencyResponse("Measured", 10, 2.0f));
    chart.addSeries(measured, 0, 2);
    measured->setDataProvider(&curve);
    VectorProvider targetCurve({10.0f, 100.0f, 1000.0f, 10000.0f, 22050.0f},
                               {4.0f, 3.0f, 0.0f, -3.0f, -4.0f});
    boost::shared_ptr<FrequencyResponse> target(new FrequencyResponse("Target", 4, 1.5f));
    target->lineColour = juce::Colour(0xfffc6832);
    target->setColour(target->lineColour);
    chart.addSeries(target, 0, 1);
    target->setDataProvider(&targetCurve);
    chart.setXRange(10.0f, 22050.0f);
    chart.setYRange(-30.0f, 15.0f);
    host.addAndMakeVisible(chart);
    chart.setBounds(host.getLocalBounds());
    chart.showView(0, 0, false);
    waitUntilMapped();

    const chart::SSystemRange original = chart.currentRange;
    const auto plot = [&chart](int x, int y)
    {
        return chart.localPointToGlobal(
            juce::Point<int>(chart.plotArea.getX() + x, chart.controlsHeight + y));
    };
    screenshot(host, "frequency-chart");

    drag(plot(100, 100), plot(110, 150)); // 10 x 50: too narrow
    EXPECT_TRUE(chart.history.empty());
    EXPECT_FALSE(chart.zoomRectangle->isVisible());

    drag(plot(300, 150), plot(311, 161)); // 11 x 11: zooms, beyond a factor of 1000
    ASSERT_EQ(chart.history.size(), 1u);
    EXPECT_TRUE(chart.maxZoomReached);
    EXPECT_EQ(chart.controls->zoomControls->label, "MAX ");
    screenshot(host, "frequency-chart-max");

    drag(plot(400, 200), plot(600, 330)); // "MAX ": no new band
    EXPECT_EQ(chart.history.size(), 1u);

    doubleClick(plot(450, 260));
    EXPECT_TRUE(chart.history.empty());
    EXPECT_FALSE(chart.maxZoomReached);
    EXPECT_EQ(chart.currentRange, original);

    drag(plot(150, 40), plot(650, 300));
    ASSERT_EQ(chart.history.size(), 1u);
    // 3.34 decades x 45 dB over 1.80 decades x 22.9 dB: 3.65, rounded down by the step rule.
    EXPECT_EQ(chart.controls->zoomControls->label, "3x");
    screenshot(host, "frequency-chart-zoomed");
    drag(plot(200, 60), plot(500, 250));
    ASSERT_EQ(chart.history.size(), 2u);
    const auto twice = chart.currentRange;

    doubleClick(plot(520, 280));
    EXPECT_EQ(chart.history.size(), 1u);
    doubleClick(plot(560, 120));
    EXPECT_TRUE(chart.history.empty());
    EXPECT_EQ(chart.currentRange, original);
    doubleClick(plot(600, 200));
    EXPECT_TRUE(chart.history.empty());
    EXPECT_NE(chart.currentRange, twice);

    // Hover the measured curve: the tooltip names it and reads its values in Hz and dB.
    measured->updateIfNeeded();
    const auto onCurve = measured->screenPoints[measured->screenPoints.size() / 10]; // about 22 Hz, -7 dB
    const auto pointer = measured->localPointToGlobal(onCurve.roundToInt());
    move(pointer);
    ASSERT_TRUE(waitFor([&] { return chart.tooltipShown; }));
    EXPECT_EQ(chart.tooltipSeriesId, measured->id);
    auto* tooltip = chart.getTooltipWindow();
    EXPECT_TRUE(tooltip->isVisible());
    const auto lines = juce::StringArray::fromLines(tooltip->text);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "Measured");
    const auto value = measured->mapToValue(measured->getLocalPoint(nullptr, pointer).toFloat());
    EXPECT_TRUE(lines[1].startsWith("X: ") && lines[1].endsWith(" Hz")) << lines[1];
    EXPECT_NEAR(lines[1].fromFirstOccurrenceOf("X: ", false, false).getDoubleValue(), value.x,
                value.x * 0.001 + 0.1);
    EXPECT_TRUE(lines[2].startsWith("Y: ") && lines[2].endsWith(" dB")) << lines[2];
    EXPECT_NEAR(lines[2].fromFirstOccurrenceOf("Y: ", false, false).getDoubleValue(), value.y, 0.1);
    const auto tooltipArea = tooltip->getScreenBounds();
    screenshot(host, "frequency-chart-tooltip");

    // Leaving the curve hides the tooltip.
    move(plot(20, 380));
    EXPECT_TRUE(waitFor([&] { return !chart.tooltipShown && !tooltip->isVisible(); }));

    // A press where the tooltip lies reaches the chart: the tooltip window takes no clicks.
    chart.showTooltip(measured->id, measured->getLocalPoint(nullptr, pointer), 0);
    ASSERT_TRUE(tooltip->isVisible());
    const auto inside = tooltip->getScreenBounds().getCentre();
    ASSERT_FALSE(measured->hitTest(measured->getLocalPoint(nullptr, inside).x,
                                   measured->getLocalPoint(nullptr, inside).y));
    ASSERT_TRUE(chart.isInPlotStrip(chart.getLocalPoint(nullptr, inside)));
    EXPECT_EQ(tooltipArea.getWidth(), tooltip->getWidth());
    move(inside);
    run("xdotool mousedown 1");
    EXPECT_TRUE(waitFor([&] { return chart.dragging; }));
    run("xdotool mouseup 1");
    EXPECT_TRUE(waitFor([&] { return !chart.dragging; }));
}

TEST_F(ChartWindow, ImpulseChartDenseAndZoomed)
{
    testsupport::TemporaryHome home;
    Host host("Impulse chart", {40, 40, 1000, 500});
    ImpulseChart chart("Impulse Response", false);
    chart.channel = 0;
    chart.updateFromDocument();
    auto before = charttest::impulseCurve(48000, 48000.0);
    std::vector<float> afterY(before.ys.size());
    for (size_t i = 0; i < afterY.size(); ++i) // the corrected response: shorter ring-out, later start
        afterY[i] = i < 24 ? 0.0f
                           : 0.8f * before.ys[i - 24] *
                                 static_cast<float>(std::exp(-static_cast<double>(i - 24) / 240.0));
    VectorProvider after(before.xs, afterY);
    chart.getSeries(chart.avgBeforeId)->setDataProvider(&before);
    chart.getSeries(chart.avgAfterId)->setDataProvider(&after);
    host.addAndMakeVisible(chart);
    chart.setBounds(host.getLocalBounds());
    chart.showView(0, 0, false);
    chart.setYRange(-1.1f, 1.1f);
    waitUntilMapped();

    auto* avgBefore = dynamic_cast<ImpulseResponse*>(chart.getSeries(chart.avgBeforeId).get());
    screenshot(host, "impulse-chart-dense");
    EXPECT_TRUE(avgBefore->drewEnvelope);

    const auto plot = [&chart](int x, int y)
    {
        return chart.localPointToGlobal(
            juce::Point<int>(chart.plotArea.getX() + x, chart.controlsHeight + y));
    };
    // From 0.5 ms to about 2.6 ms: about 100 points over the plot's 930 columns.
    const auto columnOf = [&chart](float seconds)
    {
        return static_cast<int>(chart.plotArea.getWidth() * seconds / 0.04f);
    };
    drag(plot(columnOf(0.0005f), 60), plot(columnOf(0.0026f), 330));
    ASSERT_EQ(chart.history.size(), 1u);
    screenshot(host, "impulse-chart-zoomed");
    EXPECT_FALSE(avgBefore->drewEnvelope);
    EXPECT_EQ(chart.config.zoomHistory.size(), 2u); // the history and the range shown
}

TEST_F(ChartWindow, LevelMeterAndWaveform)
{
    Host host("Meter", {40, 40, 420, 160});
    VULevelMeter meter;
    float input = 0.5f;
    meter.levelSource = [&input]
    {
        return input;
    };
    host.addAndMakeVisible(meter);
    meter.setBounds(10, 10, 400, 40);
    meter.tick();
    input = 0.1f;
    meter.tick(); // bar at -20 dB, peak held at -6 dB

    WaveFormComponent waveform;
    host.addAndMakeVisible(waveform);
    waveform.setBounds(10, 60, 400, 90);
    std::vector<float> samples(96000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(0.7 * std::sin(i * 0.05) * std::sin(i * 3.14159 / 96000.0));
    samples[60000] = 1.0f; // one clipped sample
    ovrin::MultiChannelMeasurement::Ptr measurement(new ovrin::MultiChannelMeasurement());
    measurement->capture = new ovrin::CaptureData();
    measurement->capture->count = static_cast<int>(samples.size());
    measurement->capture->samples = static_cast<float*>(otb_alloc(samples.size() * sizeof(float)));
    std::copy(samples.begin(), samples.end(), measurement->capture->samples);
    measurement->waveform.size = 1024;
    measurement->waveform.items = static_cast<float*>(otb_alloc(1024 * sizeof(float)));
    std::fill(measurement->waveform.items, measurement->waveform.items + 1024, 0.0f);
    int64_t captured = 64000;
    waveform.capturedSamples = [&captured]
    {
        return captured;
    };
    waveform.setSource(measurement, true);
    waveform.tick(); // two thirds captured: the progress cursor stands there
    waitUntilMapped();
    const auto image = screenshot(host, "level-meter-and-waveform");
    ASSERT_TRUE(image.isValid());
    // The bar ends at 44.4 % of the meter's width (its own timer keeps reading the same level);
    // the held peak, at most 83.3 %, lies beyond it.
    const auto barEnd = 10 + 8 + static_cast<int>(16.0f / 36.0f * 384.0f);
    EXPECT_EQ(image.getPixelAt(barEnd - 3, 20), juce::Colour(0xFFADD8E6));
    EXPECT_NE(image.getPixelAt(barEnd + 3, 20), juce::Colour(0xFFADD8E6));
    waveform.setSource(nullptr, false);
}
} // namespace
