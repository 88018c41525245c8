/*
 * Checks the curves inside a chart: how frequency and impulse responses turn data into screen
 * points or envelopes, and how they handle hits, tooltip texts and on/off states. The fixture lays
 * out a chart with an exact plot size, adds a series and gives it a data provider; the test then
 * updates or draws the series and inspects its points, path or pixels. The envelope function is
 * also tested alone against per-column minima and maxima from a fixture. The update or draw step
 * has to follow a change of data or range, because it rebuilds what is inspected.
 */
#include "view/charts/ResponseSeries.h"
#include "view/charts/tests/ChartTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using charttest::VectorProvider;

/** A chart whose plot area is plotWidth x 400 pixels. */
class SeriesInChart : public testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    CartesianChart chart{"Test"};

    // The extra 70 and 440 pixels, plus the height of the controls, make up for everything around
    // the plot. The range is given as minX, minY, maxX, maxY, and the scale is set before it is
    // applied.
    void layout(int plotWidth, bool logarithmic, chart::SSystemRange range)
    {
        chart.coordinateSystem->xScale = logarithmic ? 1 : 0;
        chart.setSize(plotWidth + 70, chart.controlsHeight + 440);
        chart.applyRange(range);
        chart.showView(0, 0, false);
    }

    // Takes ownership of the raw pointer. The chart shares it from then on, and the returned
    // pointer keeps the concrete type, so tests can reach members of the derived class.
    template <typename Series> boost::shared_ptr<Series> add(Series* made, int layer = 1)
    {
        boost::shared_ptr<Series> held(made);
        chart.addSeries(held, 0, layer);
        return held;
    }
};

TEST_F(SeriesInChart, FrequencyResponseSamplesTheMonotoneCubicThroughItsKnots)
{
    std::vector<float> xs, ys;
    for (const auto& row : charttest::readFixture("pchip_knots.txt"))
    {
        xs.push_back(static_cast<float>(row[0]));
        ys.push_back(static_cast<float>(row[1]));
    }
    VectorProvider provider(xs, ys);
    layout(800, true, {10.0f, -10.0f, 22050.0f, 10.0f});
    auto series = add(new FrequencyResponse("Spectrum", 10, 2.0f));
    series->setDataProvider(&provider);
    series->updateIfNeeded();

    const auto expected = charttest::readFixture("pchip_columns.txt");
    // Compared index by index below, so a different number of points must stop the test first.
    ASSERT_EQ(series->screenPoints.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& p = series->screenPoints[i];
        EXPECT_NEAR(p.x, expected[i][0], 1e-3);
        // Converts the point back from pixels to compare in data units. 400 pixels span 20 units,
        // 0.05 per pixel, so the tolerance of 2e-3 is a small fraction of a pixel.
        const auto value = series->mapToValue(p);
        EXPECT_NEAR(value.x, expected[i][1], expected[i][1] * 1e-5);
        EXPECT_NEAR(value.y, expected[i][2], 2e-3) << "column " << expected[i][0];
    }
}

TEST_F(SeriesInChart, FrequencyResponseStartsAtNineHzAndNeedsTwoPoints)
{
    layout(800, true, {1.0f, -10.0f, 22050.0f, 10.0f});
    // 0 and 5 lie below the 9 Hz limit, so the first usable index is 2, the point at 9.5 Hz. It is
    // known as soon as the provider is set, before any update.
    VectorProvider fromZero({0.0f, 5.0f, 9.5f, 100.0f, 1000.0f}, {0, 0, 1, 2, 3});
    auto series = add(new FrequencyResponse("Spectrum", 10, 2.0f));
    series->setDataProvider(&fromZero);
    EXPECT_EQ(series->firstIndex, 2);
    series->updateIfNeeded();
    ASSERT_FALSE(series->screenPoints.empty());
    // The view starts at 1 Hz, yet nothing is drawn left of the first usable point.
    EXPECT_GT(series->mapToValue(series->screenPoints.front()).x, 9.5f);

    // With no point at or above the limit the old screen points must disappear rather than stay
    // from the previous provider.
    VectorProvider belowNine({1.0f, 4.0f, 8.0f}, {0, 1, 2});
    series->setDataProvider(&belowNine);
    series->updateIfNeeded();
    EXPECT_TRUE(series->screenPoints.empty());

    VectorProvider single({100.0f}, {1.0f});
    series->setDataProvider(&single);
    series->updateIfNeeded();
    EXPECT_TRUE(series->screenPoints.empty());
}

TEST(ImpulseEnvelope, MatchesNumpysPerColumnMinMaxOverTheTrueXValues)
{
    const auto provider = charttest::impulseCurve(48000, 48000.0);
    // The view is 35 ms wide, so each of the 200 columns spans 8.4 samples. Since that is not a
    // whole number, the samples have to be assigned by their x values and not by a fixed count per
    // column.
    const auto columns = impulseEnvelope(provider, 0.0021f, 0.0371f, 200);
    const auto expected = charttest::readFixture("impulse_envelope.txt");
    ASSERT_EQ(columns.size(), expected.size());
    for (size_t i = 0; i < columns.size(); ++i)
    {
        EXPECT_EQ(columns[i].column, static_cast<int>(expected[i][0]));
        EXPECT_NEAR(columns[i].minY, expected[i][1], 1e-6) << i;
        EXPECT_NEAR(columns[i].maxY, expected[i][2], 1e-6) << i;
    }
}

TEST(ImpulseEnvelope, ViewsBeyondTheDataReadNothingOutside)
{
    const auto provider = charttest::impulseCurve(1000, 48000.0);
    const auto before = impulseEnvelope(provider, -0.01f, 0.01f, 100);
    ASSERT_FALSE(before.empty());
    // Each column is 0.0002 s wide, so the 0.01 s before the data fill columns 0 to 49.
    EXPECT_EQ(before.front().column, 50); // x = 0 lies in the middle column
    const auto after = impulseEnvelope(provider, 0.0f, 0.1f, 100);
    // The integer division gives 20, so the last filled column may be 20 at most: the data end at
    // about 0.0208 s and a column is 0.001 s wide.
    EXPECT_LT(after.back().column, 100 * 1000 / 4800 + 1); // filled only up to the data's last column
    // A view past the data, a view of zero width and a column count of zero each give an empty
    // result.
    EXPECT_TRUE(impulseEnvelope(provider, 1.0f, 2.0f, 100).empty());
    EXPECT_TRUE(impulseEnvelope(provider, 0.0f, 0.0f, 100).empty());
    EXPECT_TRUE(impulseEnvelope(provider, 0.0f, 0.01f, 0).empty());
}

TEST_F(SeriesInChart, ImpulseResponseFillsAnEnvelopeWhenDenseAndStrokesWhenSparse)
{
    auto provider = charttest::impulseCurve(48000, 48000.0);
    // One second in 200 columns puts 240 samples into each, which selects the envelope. The later
    // range holds about 100 samples, one for every two pixels, which selects the plain stroke.
    layout(200, false, {0.0f, -1.0f, 1.0f, 1.0f});
    auto series = add(new ImpulseResponse("Impulse", 10, 1.5f));
    series->setDataProvider(&provider);
    juce::Image image(juce::Image::ARGB, 200, 400, true, juce::SoftwareImageType());
    // Clears the image and opens a new Graphics for each call, so the second drawing does not lie
    // on top of the first.
    const auto draw = [&]
    {
        image.clear(image.getBounds());
        juce::Graphics g(image);
        series->drawSeries(g);
    };
    draw();
    EXPECT_TRUE(series->drewEnvelope);
    EXPECT_FALSE(series->path.isEmpty());

    chart.applyRange({0.0f, -1.0f, 100.0f / 48000.0f, 1.0f});
    draw();
    EXPECT_FALSE(series->drewEnvelope);
    EXPECT_FALSE(series->path.isEmpty());
}

TEST_F(SeriesInChart, ImpulseResponseViewStartingBeforeTheDataAndNanRanges)
{
    auto provider = charttest::impulseCurve(4800, 48000.0);
    // Half of the view lies before the data, so x = 0 falls on column 100 and the pixel checked at
    // column 50 stands for -0.025 s.
    layout(200, false, {-0.05f, -1.0f, 0.05f, 1.0f});
    auto series = add(new ImpulseResponse("Impulse", 10, 1.5f));
    series->setDataProvider(&provider);
    juce::Image image(juce::Image::ARGB, 200, 400, true, juce::SoftwareImageType());
    {
        juce::Graphics g(image);
        series->drawSeries(g);
    }
    EXPECT_FALSE(series->path.isEmpty());
    EXPECT_EQ(image.getPixelAt(50, 200).getAlpha(), 0); // left of the data: nothing
    // Sparse, starting before the data.
    chart.applyRange({-0.001f, -1.0f, 0.001f, 1.0f});
    {
        juce::Graphics g(image);
        series->drawSeries(g);
    }
    EXPECT_FALSE(series->path.isEmpty());

    // 3.0e9 is finite, so a test for NaN and infinity alone lets it through, but it exceeds the
    // range of a 32-bit int.
    for (const auto bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 3.0e9f})
    {
        chart.applyRange({0.0f, -1.0f, bad, 1.0f});
        image.clear(image.getBounds());
        juce::Graphics g(image);
        series->drawSeries(g);
        // Row 200 is the amplitude 0, the middle of the plot.
        for (int x = 0; x < 200; x += 10)
            EXPECT_EQ(image.getPixelAt(x, 200).getAlpha(), 0);
    }
}

TEST_F(SeriesInChart, HitTestCatchesSevenPixelsAndMissesEight)
{
    // Both samples are 0, so the line runs along row 200 and the offsets below are exact vertical
    // distances.
    VectorProvider flat({0.0f, 1.0f}, {0.0f, 0.0f});
    layout(200, false, {0.0f, -1.0f, 1.0f, 1.0f});
    // The second round uses a transparent line colour, to show that the hit area does not depend
    // on what is visible.
    for (const auto transparent : {false, true})
    {
        auto series = add(new ImpulseResponse("Flat", 10, 1.5f));
        series->setDataProvider(&flat);
        if (transparent)
            series->lineColour = juce::Colours::transparentWhite;
        juce::Image image(juce::Image::ARGB, 200, 400, true, juce::SoftwareImageType());
        juce::Graphics g(image);
        // Drawing builds the path, so it comes before the hit tests.
        series->drawSeries(g);
        EXPECT_TRUE(series->hitTest(100, 200 + 7)) << transparent;
        EXPECT_TRUE(series->hitTest(100, 200 - 7)) << transparent;
        EXPECT_FALSE(series->hitTest(100, 200 + 8)) << transparent;
        EXPECT_FALSE(series->hitTest(100, 200 - 8)) << transparent;
        series->hitTestDisabled = true;
        EXPECT_FALSE(series->hitTest(100, 200));
        // Removed so that the next round starts without this curve in the chart.
        chart.removeSeries(series);
    }
}

// frequency selects the series class and x selects formatX over formatY; text is the unformatted
// number as a string.
struct FormatCase
{
    const char* name;
    bool frequency;
    bool x;
    std::string text;
    std::string expected;
};

class TooltipTexts : public testing::TestWithParam<FormatCase>
{
};

TEST_P(TooltipTexts, CarryUnits)
{
    const auto& c = GetParam();
    FrequencyResponse frequency("F", 1, 1.0f);
    ImpulseResponse impulse("I", 1, 1.0f);
    // The cast gives both branches the common base type, so the reference binds to one of the two
    // objects without a copy.
    ChartSeries& series = c.frequency ? static_cast<ChartSeries&>(frequency) : impulse;
    EXPECT_EQ((c.x ? series.formatX(c.text) : series.formatY(c.text)).toStdString(), c.expected);
}

// Digits are cut off, not rounded: 1234.5678 becomes 1234.5 and 0.123456789 becomes 0.1234. Times
// are given in seconds and shown in milliseconds, so 0.0123456 becomes 12.34. Text that is not a
// finite number keeps its unit.
INSTANTIATE_TEST_SUITE_P(
    Table, TooltipTexts,
    testing::Values(FormatCase{"frequencyOneDecimal", true, true, "1234.5678", "X: 1234.5 Hz"},
                    FormatCase{"levelOneDecimal", true, false, "-3.21000004", "Y: -3.2 dB"},
                    FormatCase{"wholeFrequency", true, true, "1000", "X: 1000 Hz"},
                    FormatCase{"milliseconds", false, true, "0.0123456", "X: 12.34 ms"},
                    FormatCase{"notANumber", false, true, "nan", "X: nan ms"},
                    FormatCase{"negativeInfinity", false, true, "-infinity", "X: -inf ms"},
                    FormatCase{"amplitude", false, false, "0.123456789", "Y: 0.1234"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SeriesInChart, StatesFollowDataSuppressionAndBinding)
{
    layout(200, false, {0.0f, -1.0f, 1.0f, 1.0f});
    VectorProvider curve({0.0f, 1.0f}, {0.0f, 0.5f});
    auto master = add(new ImpulseResponse("Master", 9, 1.5f));
    master->bindingMaster = true;
    master->bindingGroup = static_cast<int>(master->id);
    master->setDefaultState(0);
    auto bound = boost::shared_ptr<ImpulseResponse>(new ImpulseResponse("Bound", 8, 1.5f));
    // Set before addSeries, since a bound series gets no control of its own when it is added.
    bound->bindable = true;
    bound->bindingTarget = static_cast<int>(master->id);
    chart.addSeries(bound, 0, 2);
    EXPECT_FALSE(chart.controls->findControl(bound.get())); // follows the master's control
    EXPECT_TRUE(chart.controls->findControl(master.get()));

    // Without data the state is off and disabled; setting a provider then brings in the default
    // state, here 0 for off.
    EXPECT_EQ(master->getState(), chart::State_kOffDisabled);
    master->setDataProvider(&curve);
    EXPECT_EQ(master->getState(), chart::State_kOff); // default state 0
    EXPECT_TRUE(master->isHidden());
    int notified = 0;
    master->stateNotification.connect([&](unsigned, chart::State) { ++notified; });
    master->setState(chart::State_kOn, true);
    // The bound series follows through its bindingTarget, although it has no data provider itself.
    EXPECT_EQ(bound->getState(), chart::State_kOn);
    EXPECT_FALSE(master->isHidden());
    EXPECT_EQ(notified, 1);
    master->setState(chart::State_kOn, true); // equal: nothing
    EXPECT_EQ(notified, 1);

    // Suppression hides the curve but leaves its state alone: it still reports on while it is
    // hidden.
    master->suppress();
    master->setState(chart::State_kOn, false);
    EXPECT_TRUE(master->isHidden());
    EXPECT_EQ(master->getState(), chart::State_kOn);

    // A null provider is the way to take the data away, after which the curve no longer catches
    // the mouse.
    master->setDataProvider(nullptr);
    EXPECT_FALSE(master->hasData());
    EXPECT_FALSE(master->hitTest(10, 10));
}
} // namespace
