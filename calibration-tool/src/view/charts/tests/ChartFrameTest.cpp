/*
 * Exercises a chart through direct calls instead of mouse input: series registration, zoom
 * history, data bounds, layering, the tooltip and the layout of the controls panel. The fixture
 * gives its tests a chart of fixed size showing x from 0 to 100 and y from -35 to 20, and the
 * expected zoom factors and pixel positions rest on those numbers. Adding a series assigns its id
 * and also puts a control into the panel, whose height the chart then takes over. Zooming in
 * pushes onto the history, and going back pops it and updates the text in the panel.
 */
#include "view/charts/ResponseSeries.h"
#include "view/charts/tests/ChartTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using charttest::VectorProvider;

class ChartFrame : public testing::Test
{
protected:
    // Must stay declared before the chart: members are destroyed in reverse order, and JUCE has to
    // be running for as long as components exist.
    juce::ScopedJuceInitialiser_GUI gui;
    CartesianChart chart{"Frame"};

    void SetUp() override
    {
        chart.setSize(870, 490);
        // The order is minX, minY, maxX, maxY, so the full range is 100 wide and 55 high.
        chart.applyRange({0.0f, -35.0f, 100.0f, 20.0f});
        chart.showView(0, 0, false);
    }

    // The control id decides the place within a row of the controls panel, the channel decides the
    // row. The returned pointer keeps the series alive after the chart has dropped it, so a test
    // can still look it up by address.
    boost::shared_ptr<ChartSeries> add(int controlId, unsigned channel, int layer = 1)
    {
        boost::shared_ptr<ChartSeries> made(
            new ImpulseResponse("S" + juce::String(controlId), controlId, 1.5f));
        chart.addSeries(made, channel, layer);
        return made;
    }
};

TEST_F(ChartFrame, SeriesIdsStartAtOneAndAreNeverReused)
{
    const auto first = add(1, 0);
    const auto second = add(2, 0);
    EXPECT_EQ(first->id, 1u);
    EXPECT_EQ(second->id, 2u);
    chart.removeSeries(1u);
    EXPECT_FALSE(chart.getSeries(1u));
    // Id 1 is free again at this point, yet the counter moves on to 3, so an old id can never
    // reach a newer series.
    EXPECT_EQ(add(3, 0)->id, 3u);
    chart.removeSeries(99u); // not registered: nothing
    EXPECT_EQ(chart.series.size(), 2u);
    // Removing a series takes its control out of the panel too. The pointer held in first keeps
    // that address from being reused by the third series, which would make this lookup ambiguous.
    EXPECT_FALSE(chart.controls->findControl(first.get()));
}

TEST_F(ChartFrame, ZoomHistoryGrowsAndShrinksAndEmptyBackDoesNothing)
{
    // A copy, taken before zooming, because the chart changes its current range in place.
    const chart::SSystemRange original = chart.currentRange;
    chart.zoomIn({10.0f, -20.0f, 60.0f, 10.0f}, false);
    // The factor is measured against the original range, not the previous zoom step, which is why
    // the full 100 by 55 appears in the sum below.
    chart.zoomIn({20.0f, -10.0f, 40.0f, 0.0f}, false);
    EXPECT_EQ(chart.history.size(), 2u);
    EXPECT_EQ(chart.zoomText, "30"); // 100 · 55 / (20 · 10) = 27.5, rounded by the step rule
    chart.zoomBack(false);
    EXPECT_EQ(chart.history.size(), 1u);
    chart.zoomBack(false);
    EXPECT_TRUE(chart.history.empty());
    EXPECT_EQ(chart.currentRange, original);
    // With an empty history, a step back, a reset and the signal values of the zoom-out button
    // must all leave the range alone and the chart idle.
    chart.zoomBack(false);
    chart.resetZoom();
    chart.zoomControlsClicked(false, false);
    EXPECT_EQ(chart.currentRange, original);
    EXPECT_EQ(chart.action, chart::Action_kIdle);
}

TEST_F(ChartFrame, ZoomBeyondAThousandReadsMaxUntilOneStepBack)
{
    // An area of 1 by 1 out of 100 by 55 is a factor of 5500, above the limit of 1000.
    chart.zoomIn({10.0f, -1.0f, 11.0f, 0.0f}, false);
    EXPECT_TRUE(chart.maxZoomReached);
    EXPECT_EQ(chart.zoomText, "MAX ");
    EXPECT_EQ(chart.controls->zoomControls->label, "MAX ");
    chart.zoomBack(false);
    EXPECT_FALSE(chart.maxZoomReached);
    EXPECT_EQ(chart.controls->zoomControls->label, "1x");
}

TEST_F(ChartFrame, ResettingTheZoomAfterMaxLetsTheChartZoomAgain)
{
    chart.zoomIn({10.0f, -20.0f, 60.0f, 10.0f}, false);
    chart.zoomIn({10.0f, -1.0f, 11.0f, 0.0f}, false);
    ASSERT_TRUE(chart.maxZoomReached);
    // Clears both steps at once, including the flag that the second one set.
    chart.resetZoom();
    EXPECT_FALSE(chart.maxZoomReached);
    EXPECT_TRUE(chart.history.empty());
    // The chart's own text is the bare number; the panel adds the x when it builds its label.
    EXPECT_EQ(chart.zoomText, "1");
}

TEST_F(ChartFrame, RubberBandLeftOfTheDataStartsAtZeroWithItsWidth)
{
    // The band starts 40 pixels left of the plot. Its start is moved to 0 but its width is kept,
    // so the result spans the full 200 pixels and not the 160 that lie inside.
    chart.zoomRectangle->setBounds(chart.plotArea.getX() - 40, 100, 200, 100);
    const auto range = chart.getZoomRange();
    const auto unitsPerPixel = 100.0f / static_cast<float>(chart.plotArea.getWidth());
    EXPECT_EQ(range.minX, 0.0f);
    EXPECT_NEAR(range.maxX, 200 * unitsPerPixel, 1e-3);
    EXPECT_LT(range.minY, range.maxY);
}

TEST_F(ChartFrame, DataBoundsWithoutSeriesAreInverted)
{
    const auto bounds = chart.getDataBounds();
    // The minimum starts at the largest float and the maximum at its negative, so the first real
    // point replaces both. A caller must expect minimum above maximum while there is no data.
    EXPECT_EQ(bounds.minX, 3.4028235e+38f);
    EXPECT_EQ(bounds.minY, 3.4028235e+38f);
    EXPECT_EQ(bounds.maxX, -3.4028235e+38f);
    EXPECT_EQ(bounds.maxY, -3.4028235e+38f);
    VectorProvider curve({1.0f, 2.0f}, {-3.0f, 4.0f});
    add(1, 0)->setDataProvider(&curve);
    EXPECT_EQ(chart.getDataBounds(), (chart::SSystemRange{1.0f, -3.0f, 2.0f, 4.0f}));
}

TEST_F(ChartFrame, LowerLayerIsInFront)
{
    const auto back = add(1, 0, 2);
    const auto front = add(2, 0, 1);
    // JUCE paints children in index order, so the higher index ends up on top.
    EXPECT_GT(chart.getIndexOfChildComponent(front.get()), chart.getIndexOfChildComponent(back.get()));
}

TEST_F(ChartFrame, HideTooltipOfAnotherSeriesLeavesItAlone)
{
    VectorProvider curve({0.0f, 100.0f}, {0.0f, 0.0f});
    const auto shown = add(1, 0);
    shown->setDataProvider(&curve);
    const auto other = add(2, 0);
    chart.showTooltip(shown->id, {100, 100}, 0);
    EXPECT_TRUE(chart.tooltipShown);
    EXPECT_TRUE(chart.getTooltipWindow()->isVisible());
    // The channel is not in the proxy's list: no title, the line is the series name alone.
    EXPECT_TRUE(chart.getTooltipWindow()->text.startsWith("S1\nX: "));
    // The tooltip belongs to the series that showed it; a hide request carrying another id is
    // ignored.
    chart.hideTooltip(other->id);
    EXPECT_TRUE(chart.tooltipShown);
    chart.hideTooltip(shown->id);
    EXPECT_FALSE(chart.tooltipShown);
    EXPECT_FALSE(chart.getTooltipWindow()->isVisible());
}

TEST_F(ChartFrame, SwitchViewWithoutAComponentDoesNothing)
{
    EXPECT_NO_THROW(chart.switchView(nullptr, 0, 0, false));
    EXPECT_FALSE(chart.viewShown);
    // The coordinate system must stay attached, or the chart would be left with nothing to show.
    EXPECT_NE(chart.coordinateSystem->getParentComponent(), nullptr);
}

TEST_F(ChartFrame, ControlsSortByIdAndReportTheirHeight)
{
    add(1, 0);
    add(2, 0);
    // A line of controls is 25 pixels high and a row takes two lines, even the second channel's
    // row with its single control. Two channels therefore need 100 pixels.
    EXPECT_EQ(chart.controls->requiredHeight, 50);
    EXPECT_EQ(chart.controlsHeight, 50);
    add(3, 0);
    add(4, 1);
    EXPECT_EQ(chart.controls->requiredHeight, 100);
    EXPECT_EQ(chart.controlsHeight, 100);
    // The rows hold indexes into the panel's controls, not control ids, and there is one row per
    // channel here.
    const auto rows = chart.controls->computeRows();
    ASSERT_EQ(rows.size(), 2u);
    std::vector<int> ids;
    for (const auto index : rows[0])
        ids.push_back(chart.controls->controls[index]->getSource()->getControlId());
    EXPECT_EQ(ids, (std::vector<int>{3, 2, 1}));
    // First row: one control on its first line, two on its second; the second row's on its second.
    EXPECT_EQ(chart.controls->controls[rows[0][0]]->getY(), 0);
    EXPECT_EQ(chart.controls->controls[rows[0][1]]->getY(), 25);
    // The second row starts at 50, so its second line lies at 75.
    EXPECT_EQ(chart.controls->controls[rows[1][0]]->getY(), 75);
}

// Pins the exact order that the panel's exchanges give for controls added as 0, 1, 3, 2. The
// result is not fully descending, since 1 stays ahead of 2; replacing the procedure with a
// complete sort would give 3, 2, 1, 0 and fail here.
TEST(ChartControlsOrder, ExchangeProcedureOfThePanel)
{
    juce::ScopedJuceInitialiser_GUI gui;
    CartesianChart chart("Order");
    chart.setSize(870, 490);
    std::vector<boost::shared_ptr<ChartSeries>> kept;
    for (const auto controlId : {0, 1, 3, 2})
    {
        kept.emplace_back(new ImpulseResponse("S", controlId, 1.5f));
        chart.addSeries(kept.back(), 0, 1);
    }
    const auto rows = chart.controls->computeRows();
    ASSERT_EQ(rows.size(), 1u);
    std::vector<int> ids;
    for (const auto index : rows[0])
        ids.push_back(chart.controls->controls[index]->getSource()->getControlId());
    EXPECT_EQ(ids, (std::vector<int>{3, 1, 2, 0}));
}

TEST_F(ChartFrame, ZoomControlsHideWhenThePanelIsNarrowAndShowTheirLabel)
{
    add(1, 0);
    auto& holder = *chart.controls;
    // A number gets an x appended, while the MAX text is shown as it is.
    holder.setZoomText("20");
    EXPECT_EQ(holder.zoomControls->label, "20x");
    holder.setZoomText("MAX ");
    EXPECT_EQ(holder.zoomControls->label, "MAX ");
    holder.setSize(2000, 50);
    EXPECT_TRUE(holder.zoomControls->isVisible());
    // Wide enough for the series control and the zoom controls side by side, but the 4 pixels left
    // over are too few, so the zoom controls give way.
    holder.setSize(holder.controls[0]->getWidth() + holder.zoomControls->getPreferredWidth() + 4, 50);
    EXPECT_FALSE(holder.zoomControls->isVisible());
    // Empty history: the zoom-out button has no size.
    EXPECT_EQ(holder.zoomControls->button->getWidth(), 0);
}
} // namespace
