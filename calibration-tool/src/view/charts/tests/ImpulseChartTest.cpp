/*
 * Checks the impulse response chart from the outside: the ranges it takes from settings and
 * document, the curves it paints, and how its configuration, zoom history and per-position curves
 * change together. Charts are built by one helper that sets the channel and size and then reads
 * the document, so anything a test puts into the document, the settings or the measurement ids has
 * to be there beforehand. Those objects are shared by the whole process, and the ids are cleared
 * after each test. The last test covers the fixed channel colours.
 */
#include "view/charts/ImpulseChart.h"
#include "model/OvrinFileManager.h"
#include "model/proxy/DataProxy.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"
#include "utils/testsupport/TemporaryHome.h"
#include "view/charts/ChannelColourPalette.h"
#include "view/charts/tests/ChartTestSupport.h"

#include <gtest/gtest.h>

namespace
{
class ImpulseChartTest : public testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;

    // The proxy is a singleton that outlives the test, so ids left in it would give the next
    // test's chart extra position curves.
    void TearDown() override { ovrin::DataProxy::getInstance()->measurementIds.clear(); }

    // The channel has to be set before updateFromDocument, because the time axis depends on it: a
    // subwoofer channel shows 0.1 s, another one 0.04 s.
    std::unique_ptr<ImpulseChart> make(unsigned channel, bool noEq = false)
    {
        auto made = std::make_unique<ImpulseChart>("Impulse Response", noEq);
        made->channel = channel;
        made->setSize(1000, 500);
        made->updateFromDocument();
        return made;
    }
};

TEST_F(ImpulseChartTest, TimeAxisPerChannelFromTheSettings)
{
    const auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
    document->setChannelMapping(3, 3, "Sub");
    document->setSubwoofer(3, true);
    EXPECT_FLOAT_EQ(make(3)->currentRange.maxX, 0.1f);
    EXPECT_FLOAT_EQ(make(1)->currentRange.maxX, 0.04f);
    // The setting is in milliseconds and the axis in seconds, so 25 becomes 0.025. A new chart is
    // made afterwards, so that it starts from the stored value.
    SettingsManager::userSettings().setValue(settingkeys::timeDisplayMaxXTimeMilliseconds, 25.0);
    const auto chart = make(1);
    EXPECT_FLOAT_EQ(chart->currentRange.minX, 0.0f);
    EXPECT_FLOAT_EQ(chart->currentRange.maxX, 0.025f);
    // The amplitude range comes from its settings at once.
    EXPECT_TRUE(chart->yRangeSet);
    EXPECT_FLOAT_EQ(chart->currentRange.minY, -0.5f);
    EXPECT_FLOAT_EQ(chart->currentRange.maxY, 0.5f);
}

TEST_F(ImpulseChartTest, FreshChartWithDataIsNotBlank)
{
    const auto chart = make(0);
    // 4800 samples at 48 kHz last 0.1 s, so the curve spans the whole default view of 0.04 s.
    auto curve = charttest::impulseCurve(4800, 48000.0);
    chart->getSeries(chart->avgBeforeId)->setDataProvider(&curve);
    chart->showView(0, 0, false);
    const auto image = charttest::snapshot(*chart);
    const auto series = chart->getSeries(chart->avgBeforeId);
    // Opaque light-blue pixels: the curve (grid lines are white and faint).
    int curvePixels = 0;
    for (int y = series->getY(); y < series->getBottom(); ++y)
        for (int x = series->getX(); x < series->getRight(); ++x)
        {
            const auto pixel = image.getPixelAt(x, y);
            // The limit on red keeps out pure white, whose red is 255, and the limit on alpha
            // keeps out faint lines.
            curvePixels += pixel.getAlpha() > 200 && pixel.getBlue() > 200 && pixel.getRed() < 250;
        }
    EXPECT_GT(curvePixels, 500);
}

TEST_F(ImpulseChartTest, ConfigurationRoundTripWithAThreeRangeHistory)
{
    const auto chart = make(0);
    int changes = 0;
    chart->configChanged.connect([&] { ++changes; });
    int mirrored = 0;
    chart->zoomSignal.connect(
        [&](chart::SSystemRange, chart::Action, bool fromFilter)
        {
            EXPECT_FALSE(fromFilter);
            ++mirrored;
        });
    chart::ChartControlsConfig record;
    record.AVG_BEFORE = 1;
    record.AVG_AFTER = 0;
    record.ALL_BEFORE = 1;
    record.ALL_AFTER = 0;
    record.IMPULSE_VIEW = true;
    // Each range is minX, minY, maxX, maxY, from the widest view to the current one.
    record.zoomHistory = {
        {0.0f, -0.5f, 0.04f, 0.5f}, {0.0f, -0.4f, 0.02f, 0.4f}, {0.001f, -0.2f, 0.01f, 0.2f}};
    chart->applyConfig(record, true);
    // The last of the three stored ranges becomes the current one and the two before it form the
    // way back, while the configuration keeps all three.
    EXPECT_EQ(chart->history.size(), 2u);
    EXPECT_EQ(chart->currentRange, record.zoomHistory[2]);
    EXPECT_EQ(chart->config.zoomHistory, record.zoomHistory);
    EXPECT_EQ(mirrored, 0); // quiet
    EXPECT_EQ(chart->getSeries(chart->avgBeforeId)->getState(), 1);
    EXPECT_EQ(chart->getSeries(chart->allAfterId)->getState(), 0);

    // Passing false makes the zoom announce itself, unlike the quiet applyConfig above. The new
    // range is also appended to the stored history, which grows from three to four.
    chart->zoomIn({0.002f, -0.1f, 0.005f, 0.1f}, false);
    EXPECT_EQ(mirrored, 1);
    EXPECT_EQ(chart->config.zoomHistory.size(), 4u);
    chart->storeConfig();
    EXPECT_EQ(chart->config.AVG_BEFORE, 1);
    EXPECT_EQ(chart->config.ALL_AFTER, 0);
    EXPECT_GT(changes, 0);
}

TEST_F(ImpulseChartTest, AStoredConfigurationLeavesTheMaxZoomStateBehind)
{
    // Another strip's configuration, unzoomed or zoomed once: the chart can zoom again.
    const chart::SSystemRange shown{0.0f, -0.5f, 0.04f, 0.5f};
    for (const auto& history : {std::vector<chart::SSystemRange>{},
                                std::vector<chart::SSystemRange>{shown, {0.0f, -0.4f, 0.02f, 0.4f}}})
    {
        const auto chart = make(0);
        const auto unzoomed = chart->currentRange;
        // A window of 0.1 ms out of 40 ms is narrow enough to set the maximum zoom flag, which
        // applyConfig then has to clear.
        chart->zoomIn({0.001f, -0.001f, 0.0011f, 0.001f}, true);
        ASSERT_TRUE(chart->maxZoomReached);
        chart::ChartControlsConfig record;
        record.AVG_BEFORE = 1;
        record.zoomHistory = history;
        chart->applyConfig(record, true);
        EXPECT_FALSE(chart->maxZoomReached) << history.size() << " ranges";
        // The empty case is split off because size() - 1 is unsigned and would wrap to a huge
        // number.
        EXPECT_EQ(chart->history.size(), history.empty() ? 0u : history.size() - 1);
        // Without a stored history the chart is unzoomed: the range before the zoom, factor 1.
        EXPECT_EQ(chart->zoomText, history.empty() ? "1" : "2");
        EXPECT_EQ(chart->currentRange, history.empty() ? unzoomed : history.back());
        EXPECT_EQ(chart->controls->zoomControls->label, history.empty() ? "1x" : "2x");
        // It zooms in and back out again.
        const chart::SSystemRange closer{0.0f, -0.2f, 0.01f, 0.2f};
        // Zooming in and back must return to the range the configuration left, which shows that
        // the history is still consistent.
        chart->zoomIn(closer, true);
        chart->zoomBack(true);
        EXPECT_EQ(chart->currentRange, history.empty() ? unzoomed : history.back());
    }
}

TEST_F(ImpulseChartTest, AllSwitchKeepsWorkingAfterPositionZeroWasRemoved)
{
    // Set before the chart is made, so that it starts with curves for positions 0 and 1.
    ovrin::DataProxy::getInstance()->measurementIds = {0, 1};
    const auto chart = make(0);
    // Position 0 borrows the two "all" series instead of getting its own pair, so removing that
    // position must not remove them.
    EXPECT_EQ(chart->positionSeries[0], (std::vector<unsigned>{chart->allBeforeId, chart->allAfterId}));
    EXPECT_NE(chart->positionSeries[1][0], chart->allBeforeId);

    auto curve = charttest::impulseCurve(480, 48000.0);
    auto* provider = &curve;
    chart->setSelectedPositions({1, 2});
    ASSERT_TRUE(chart->getSeries(chart->allBeforeId));
    for (const auto position : {1u, 2u})
        chart->setPositionData(position, 1, provider);
    // Switching the master on has to reach the first series of both remaining positions, although
    // neither of them was there at position 0.
    auto master = chart->getSeries(chart->allBeforeId);
    master->setState(chart::State_kOn, true);
    for (const auto position : {1u, 2u})
        EXPECT_EQ(chart->getSeries(chart->positionSeries[position][0])->getState(), chart::State_kOn)
            << position;
    EXPECT_EQ(chart->getSeries(chart->positionSeries[1][0])->mainHitIndex, 2);

    // Ids that never include 0: the pair is kept whatever its position.
    chart->setSelectedPositions({5, 7});
    // Position 7 stays, 5 goes and 9 is new, so this covers keeping, removing and adding in one
    // call.
    chart->setSelectedPositions({7, 9});
    EXPECT_TRUE(chart->getSeries(chart->allBeforeId));
    EXPECT_TRUE(chart->getSeries(chart->allAfterId));
    chart->setPositionData(42, 1, provider); // no entry: nothing
}

// With noEq set, switching a curve on does not make it visible, even when it has data. The stored
// configuration still receives 1 for these curves, not a state derived from their being hidden.
TEST_F(ImpulseChartTest, NoCorrectionHidesAfterAndAllCurvesAndStoresOnes)
{
    const auto chart = make(0, true);
    auto curve = charttest::impulseCurve(480, 48000.0);
    auto* provider = &curve;
    for (const auto id : {chart->avgAfterId, chart->allBeforeId, chart->allAfterId})
    {
        auto series = chart->getSeries(id);
        series->setDataProvider(provider);
        series->setState(chart::State_kOn, false);
        EXPECT_TRUE(series->isHidden());
    }
    chart->storeConfig();
    EXPECT_EQ(chart->config.AVG_AFTER, 1);
    EXPECT_EQ(chart->config.ALL_BEFORE, 1);
    EXPECT_EQ(chart->config.ALL_AFTER, 1);
    // Starts at a value that differs from the expected 6, so the check fails if the signal is not
    // emitted.
    int kind = -1;
    chart->controlStateChanged.connect([&](int k, int) { kind = k; });
    chart->onSeriesStateChanged(999, chart::State_kOn);
    EXPECT_EQ(kind, 6);
}

// Entries 0 and 15 are equal, so a colour does not identify a channel. The leading ff in each
// value is full opacity.
TEST(ChannelColourPalette, TwentyOneFixedEntries)
{
    const auto palette = channelColourPalette();
    ASSERT_EQ(palette.size(), 21u);
    EXPECT_EQ(palette[0].getARGB(), 0xfffa8989u);
    EXPECT_EQ(palette[15].getARGB(), 0xfffa8989u);
    EXPECT_EQ(palette[18].getARGB(), 0xfffc6832u);
    EXPECT_EQ(palette[3].getARGB(), 0xffa6e2ffu);
    EXPECT_EQ(palette[20].getARGB(), 0xff6c9fffu);
}
} // namespace
