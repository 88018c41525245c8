// The target curve series over a project and DataProxy: how the points follow the record and the
// view, what every kind of edit stores (and for which channels), and what a rebuild never stores.

#include "model/records/TargetCompare.h"
#include "utils/testsupport/TemporaryHome.h"
#include "view/components/filterdesign/tests/FilterDesignFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace
{
using filterdesigntest::EditorFixture;

class TargetCurveTest : public testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;
};

juce::MouseEvent mouseAt(juce::Component& component, juce::Point<float> position, juce::Point<float> down)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, {},
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component,
                            &component, now, down, now, 1, false);
}

/** The data values of the curve's points. */
std::vector<juce::Point<float>> valuesOf(BreakpointSeries& curve)
{
    std::vector<juce::Point<float>> values;
    for (int i = 0; i < curve.numPoints(); ++i)
        values.push_back(curve.mapToValue(curve.getPoint(i)));
    return values;
}

void expectBreakpoints(const ovrintoolbox::targetParamS& target,
                       const std::vector<juce::Point<float>>& values, const char* where)
{
    ASSERT_EQ(target.tgtBreakPoints.size() + 2, values.size()) << where;
    for (size_t i = 0; i < target.tgtBreakPoints.size(); ++i)
    {
        EXPECT_NEAR(target.tgtBreakPoints[i].freq, values[i + 1].x, values[i + 1].x * 1.0e-3f)
            << where << " " << i;
        EXPECT_NEAR(target.tgtBreakPoints[i].gain, values[i + 1].y, 0.01f) << where << " " << i;
    }
}

TEST_F(TargetCurveTest, RebuildPutsAnchorsOnTheSpectrumAndBreakpointsAtTheirValues)
{
    EditorFixture f(2, 1);
    auto target = f.editor->getTargetCurve();
    ASSERT_TRUE(target->hasData());
    ASSERT_EQ(target->numPoints(), 5);
    const auto values = valuesOf(*target);
    expectBreakpoints(filterdesigntest::startTarget(), values, "own");
    EXPECT_NEAR(values.front().x, 40.0f, 0.05f);
    EXPECT_NEAR(values.back().x, 12000.0f, 10.0f);
    // The anchors lie on the averaged spectrum (its level at the limit, within the curve's spline).
    auto* spectrum = f.spectrum(0);
    const auto levelAt = [spectrum](float hz)
    {
        const auto i = spectrum->indexBefore(hz);
        const auto t = (hz - spectrum->x(static_cast<int32_t>(i))) /
                       (spectrum->x(static_cast<int32_t>(i) + 1) - spectrum->x(static_cast<int32_t>(i)));
        return spectrum->y(static_cast<int32_t>(i)) +
               t * (spectrum->y(static_cast<int32_t>(i) + 1) - spectrum->y(static_cast<int32_t>(i)));
    };
    EXPECT_NEAR(values.front().y, levelAt(40.0f), 0.1f);
    EXPECT_NEAR(values.back().y, levelAt(12000.0f), 0.1f);
    // The knobs stand at the anchors; the band reaches down to the bottom of the plot.
    const auto first = target->getPoint(0), last = target->getPoint(4);
    EXPECT_EQ(target->lowKnob().getRight(), static_cast<int>(first.x + 5.0f));
    EXPECT_EQ(target->highKnob().getX(), static_cast<int>(last.x) - 5);
    EXPECT_EQ(target->highKnob().getRight(), target->getWidth());
    EXPECT_EQ(target->lowKnob().getHeight(), static_cast<int>(target->mapToPixel({40.0f, -35.0f}).y));
    // The linked channel's curve shares the breakpoints; its anchors sit on its own spectrum (0.5 dB up).
    auto passive = f.editor->getLinkedTarget(1);
    ASSERT_TRUE(passive && passive->hasData());
    const auto linkedValues = valuesOf(*passive);
    expectBreakpoints(filterdesigntest::startTarget(), linkedValues, "linked");
    EXPECT_NEAR(linkedValues.front().y - values.front().y, 0.5f, 0.01f);
}

TEST_F(TargetCurveTest, ZoomAndResizeRebuildTheCurveButStoreNothing)
{
    EditorFixture f(3, 2);
    auto target = f.editor->getTargetCurve();
    const auto before = f.stored(0);
    f.editor->zoomIn({60.0f, -20.0f, 8000.0f, 10.0f}, false);
    f.refresh();
    // The points follow the new view...
    expectBreakpoints(filterdesigntest::startTarget(), valuesOf(*target), "zoomed");
    f.editor->setSize(700, 420);
    f.refresh();
    expectBreakpoints(filterdesigntest::startTarget(), valuesOf(*target), "resized");
    f.editor->zoomBack(false);
    f.refresh();
    // ... and nothing was written: the project is unmodified, every filter still valid.
    EXPECT_FALSE(f.document->isModified());
    for (unsigned ch = 0; ch < 3; ++ch)
    {
        EXPECT_TRUE(f.document->getChannelFilters(ch).valid) << ch;
        EXPECT_TRUE(f.stored(ch).tgtBreakPoints2.empty()) << ch;
    }
    EXPECT_EQ(f.stored(0).lowLimitHz, before.lowLimitHz);
}

TEST_F(TargetCurveTest, AnchorBeyondTheViewKeepsItsPlaceUnlessTheLimitItselfChanged)
{
    EditorFixture f(1, 0);
    auto target = f.editor->getTargetCurve();
    const auto anchor = target->lowAnchor;
    // Zoomed so that 40 Hz lies left of the view: the anchor keeps its frequency and level.
    f.editor->zoomIn({100.0f, -20.0f, 8000.0f, 10.0f}, false);
    f.refresh();
    EXPECT_EQ(target->lowAnchor, anchor);
    // A limit set from outside (a target file, the automatic target) moves it even there.
    auto& record = ovrin::DataProxy::getInstance()->entries[0].target;
    record.lowLimitHz = 30.0f;
    target->parametersChanged();
    f.editor->getSeries(f.editor->avgBeforeId)->invalidate();
    f.refresh();
    EXPECT_FLOAT_EQ(target->lowAnchor.x, 30.0f);
    EXPECT_NEAR(target->mapToValue(target->getPoint(0)).x, 30.0f, 0.01f);
    EXPECT_NE(target->lowAnchor.y, anchor.y);
}

struct KnobCase
{
    const char* name;
    bool low;
    /** Requested position: the pixel of this frequency, plus offset pixels. */
    float hz;
    float offset;
    bool accepted;
};

class KnobTest : public TargetCurveTest, public testing::WithParamInterface<KnobCase>
{
};

TEST_P(KnobTest, MoveIsJudgedOnTheSnappedAnchorAndStoredForTheGroup)
{
    const auto& c = GetParam();
    EditorFixture f(3, 2);
    auto target = f.editor->getTargetCurve();
    const auto pointsBefore = valuesOf(*target);
    const auto x = static_cast<int>(target->mapToPixel({c.hz, 0.0f}).x + c.offset);
    const bool answer = c.low ? target->lowKnob().moveRequested(x) : target->highKnob().moveRequested(x);
    EXPECT_EQ(answer, c.accepted);
    f.refresh();
    if (!c.accepted)
    {
        EXPECT_FALSE(f.document->isModified());
        EXPECT_EQ(valuesOf(*target).front(), pointsBefore.front());
        EXPECT_TRUE(f.document->getChannelFilters(0).valid);
        return;
    }
    // The anchor sits on a sample of the spectrum next to the requested frequency.
    const auto wanted = target->mapToValue({static_cast<float>(c.low ? x - 5 : x + 5), 0.0f}).x;
    const auto limit = c.low ? f.stored(0).lowLimitHz : f.stored(0).highLimitHz;
    const float bin = 24000.0f / 4096.0f;
    EXPECT_NEAR(std::remainder(limit, bin), 0.0f, 0.05f) << limit;
    EXPECT_LE(std::fabs(limit - wanted), 0.5f * bin + 0.05f) << limit << " " << wanted;
    // Stored for every channel of the group, each with its filters out of date.
    EXPECT_TRUE(f.document->isModified());
    for (unsigned ch = 0; ch < 3; ++ch)
    {
        const auto stored = f.stored(ch);
        EXPECT_NEAR(c.low ? stored.lowLimitHz : stored.highLimitHz, limit, 0.05f) << ch;
        EXPECT_FALSE(f.document->getChannelFilters(ch).valid) << ch;
        // The slope settings stay those stored.
        EXPECT_TRUE(stored.HPSlopeOn) << ch;
        EXPECT_EQ(stored.HPorder, 4) << ch;
        EXPECT_NEAR(ovrin::DataProxy::getInstance()->entries[ch].target.lowLimitHz, stored.lowLimitHz, 0.01f);
    }
    // The linked curves' anchors follow onto their own spectra.
    auto passive = f.editor->getLinkedTarget(2);
    const auto anchor = c.low ? passive->getPoint(0) : passive->getPoint(passive->numPoints() - 1);
    EXPECT_NEAR(passive->mapToValue(anchor).x, limit, 0.05f);
}

INSTANTIATE_TEST_SUITE_P(
    Knobs, KnobTest,
    testing::Values(KnobCase{"LowTowardsTheFirstBreakpoint", true, 60.0f, 0.0f, true},
                    // 100 Hz is the first breakpoint: the snapped anchor would come within 12 pixels.
                    KnobCase{"LowOnTheFirstBreakpoint", true, 100.0f, 0.0f, false},
                    KnobCase{"LowLeftOfTheView", true, 7.0f, 0.0f, false},
                    KnobCase{"HighTowardsTheLastBreakpoint", false, 8000.0f, 0.0f, true},
                    KnobCase{"HighOnTheLastBreakpoint", false, 4000.0f, 0.0f, false},
                    // The plot ends at 22050 Hz; the last 10 pixels are out of reach.
                    KnobCase{"HighAtTheRightEdge", false, 22050.0f, -8.0f, false}),
    [](const testing::TestParamInfo<KnobCase>& info) { return std::string(info.param.name); });

struct BoundCase
{
    const char* name;
    int samples;
    float hz;
    bool accepted;
};

class HighBoundTest : public TargetCurveTest, public testing::WithParamInterface<BoundCase>
{
};

TEST_P(HighBoundTest, HighKnobStaysBelowTheHundredthSampleFromTheEnd)
{
    const auto& c = GetParam();
    EditorFixture f(1, 0);
    // Samples every 100 Hz from 1 kHz: with 120 samples the bound is sample 20 at 3 kHz; with fewer
    // than a hundred it is the first sample (nothing is read before the data's start).
    auto& entry = ovrin::DataProxy::getInstance()->entries[0];
    auto data = std::make_shared<filterdesigntest::Curve>(std::vector<float>{}, std::vector<float>{});
    for (int i = 0; i < c.samples; ++i)
    {
        data->xs.push_back(1000.0f + static_cast<float>(i) * 100.0f);
        data->ys.push_back(-0.01f * static_cast<float>(i));
    }
    entry.avgSpectrum = data;
    entry.target.lowLimitHz = 1100.0f;
    entry.target.highLimitHz = 4000.0f;
    entry.target.tgtBreakPoints = {{1500.0f, 0.0f}, {2000.0f, 0.0f}};
    f.editor->getSeries(f.editor->avgBeforeId)->setDataProvider(data.get());
    f.refresh();
    auto target = f.editor->getTargetCurve();
    ASSERT_TRUE(target->hasData());
    const auto x = static_cast<int>(target->mapToPixel({c.hz, 0.0f}).x) - 5;
    EXPECT_EQ(target->highLimitMoved(x), c.accepted);
    EXPECT_EQ(f.document->isModified(), c.accepted);
}

INSTANTIATE_TEST_SUITE_P(Bounds, HighBoundTest,
                         testing::Values(BoundCase{"BelowTheBound", 120, 2600.0f, true},
                                         BoundCase{"BeyondTheBound", 120, 3600.0f, false},
                                         BoundCase{"ShortData", 60, 2600.0f, false}),
                         [](const testing::TestParamInfo<BoundCase>& info)
                         { return std::string(info.param.name); });

TEST_F(TargetCurveTest, DoubleClicksInsertOnTheCurveAndRemoveInnerPointsDownToOne)
{
    EditorFixture f(3, 2);
    auto target = f.editor->getTargetCurve();
    // On the curve between 1 kHz and 4 kHz: inserted before the 4 kHz point, in every channel.
    const auto p1 = target->getPoint(2), p2 = target->getPoint(3);
    const auto midX = std::floor((p1.x + p2.x) * 0.5f);
    const juce::Point<float> onCurve(midX, target->evaluate(midX));
    target->mouseDoubleClick(mouseAt(*target, onCurve, onCurve));
    ASSERT_EQ(target->numPoints(), 6);
    EXPECT_EQ(target->getPoint(3), onCurve);
    const auto inserted = valuesOf(*target);
    for (unsigned ch = 0; ch < 3; ++ch)
    {
        EXPECT_EQ(f.stored(ch).tgtBreakPoints.size(), 4u) << ch;
        expectBreakpoints(f.stored(ch), inserted, "after insertion");
    }
    EXPECT_EQ(f.editor->getLinkedTarget(1)->numPoints(), 6);

    // Away from the curve nothing is inserted.
    const juce::Point<float> away(midX, onCurve.y - 40.0f);
    target->mouseDoubleClick(mouseAt(*target, away, away));
    EXPECT_EQ(target->numPoints(), 6);

    // Removing: 4 breakpoints down to 1, then the last one stays.
    for (int expected : {5, 4, 3, 3})
    {
        const auto p = target->getPoint(1);
        target->mouseDoubleClick(mouseAt(*target, p, p));
        EXPECT_EQ(target->numPoints(), expected);
        EXPECT_EQ(f.editor->getLinkedTarget(2)->numPoints(), expected);
        EXPECT_EQ(f.stored(2).tgtBreakPoints.size(), static_cast<size_t>(expected - 2));
    }
    // An anchor is never removed.
    const auto anchor = target->getPoint(0);
    target->mouseDoubleClick(mouseAt(*target, anchor, anchor));
    EXPECT_GE(target->numPoints(), 3);
    EXPECT_EQ(target->getPoint(0), anchor);
}

struct DragCase
{
    const char* name;
    float dx, dy; // from the 1 kHz point, pixels
    bool moves;
};

class DragTest : public TargetCurveTest, public testing::WithParamInterface<DragCase>
{
};

TEST_P(DragTest, StepsCloserThanTwelvePixelsOrOutsideTheLevelsAreRefused)
{
    const auto& c = GetParam();
    EditorFixture f(2, 1);
    auto target = f.editor->getTargetCurve();
    auto from = target->getPoint(2);
    const auto right = target->getPoint(3);
    const juce::Point<float> to(c.dx > 1000.0f ? right.x - (c.dx - 1000.0f) : from.x + c.dx, from.y + c.dy);
    target->mouseDown(mouseAt(*target, from, from));
    target->mouseDrag(mouseAt(*target, to, from));
    target->mouseUp(mouseAt(*target, to, from));
    if (!c.moves)
    {
        EXPECT_EQ(target->getPoint(2), from);
        EXPECT_FALSE(f.document->isModified());
        return;
    }
    const auto value = target->mapToValue(to);
    for (unsigned ch = 0; ch < 2; ++ch)
    {
        EXPECT_NEAR(f.stored(ch).tgtBreakPoints[1].freq, value.x, value.x * 1.0e-3f) << ch;
        EXPECT_NEAR(f.stored(ch).tgtBreakPoints[1].gain, value.y, 0.01f) << ch;
        EXPECT_FALSE(f.document->getChannelFilters(ch).valid) << ch;
    }
    const auto linked = f.editor->getLinkedTarget(1)->getPoint(2), own = target->getPoint(2);
    EXPECT_NEAR(linked.x, own.x, 0.01f);
    EXPECT_NEAR(linked.y, own.y, 0.01f);
}

// dx above 1000: that many pixels minus 1000 short of the right neighbour.
INSTANTIATE_TEST_SUITE_P(Drags, DragTest,
                         testing::Values(DragCase{"Along", 30.0f, -20.0f, true},
                                         DragCase{"ThirteenShortOfTheNeighbour", 1013.0f, 0.0f, true},
                                         DragCase{"ElevenShortOfTheNeighbour", 1011.0f, 0.0f, false},
                                         DragCase{"PastTheNeighbour", 1000.0f - 30.0f, 0.0f, false},
                                         DragCase{"AboveTheLevels", 0.0f, -2000.0f, false},
                                         DragCase{"BelowTheLevels", 0.0f, 2000.0f, false}),
                         [](const testing::TestParamInfo<DragCase>& info)
                         { return std::string(info.param.name); });

TEST_F(TargetCurveTest, AnchorsAreNeverDraggedAndAPressWithoutMoveStoresNothing)
{
    EditorFixture f(1, 0);
    auto target = f.editor->getTargetCurve();
    for (const int index : {0, 4, 2})
    {
        const auto p = target->getPoint(index);
        target->mouseDown(mouseAt(*target, p, p));
        EXPECT_EQ(target->dragging, index == 2);
        target->mouseDrag(mouseAt(*target, p, p));
        target->mouseUp(mouseAt(*target, p, p));
    }
    EXPECT_FALSE(f.document->isModified());
}

/** Reads the lines of a fixture beside this test into rows of numbers. */
std::vector<std::vector<double>> readFixture(const std::string& name)
{
    std::ifstream in(std::string(VELUMO_SOURCE_DIR) +
                     "/calibration-tool/src/view/components/filterdesign/tests/reference/" + name);
    std::vector<std::vector<double>> rows;
    for (std::string line; std::getline(in, line);)
    {
        // A block's marker letter ("K", "S") stands as 0.
        std::istringstream fields(line);
        std::vector<double> row;
        for (std::string token; fields >> token;)
            row.push_back(std::isalpha(static_cast<unsigned char>(token[0])) ? 0.0 : std::stod(token));
        if (!row.empty())
            rows.push_back(std::move(row));
    }
    return rows;
}

/** A passive curve whose screen points a test sets directly. */
struct ScreenCurve : PassiveTargetCurve
{
    void setScreenPoints(const std::vector<ovrintoolbox::targetBreakPointS>& knots)
    {
        points = std::make_unique<ovrin::TargetDataContainer>(knots);
        provider = points.get();
        dataPresent = true;
        rebuildSamples();
    }
};

TEST_F(TargetCurveTest, DrawnCurveIsScipysPchipThroughTheScreenPoints)
{
    // Each fixture block: "K n" and n knots (screen x, y), then "S step count" and every 10th of
    // the count sampled points (index, x, y) as scipy's PchipInterpolator gives them.
    const auto rows = readFixture("target_pchip.txt");
    ASSERT_FALSE(rows.empty()) << "fixture missing";
    size_t r = 0;
    int blocks = 0;
    while (r < rows.size())
    {
        const auto n = static_cast<size_t>(rows[r++][1]);
        std::vector<ovrintoolbox::targetBreakPointS> knots;
        for (size_t i = 0; i < n; ++i, ++r)
            knots.push_back({static_cast<float>(rows[r][0]), static_cast<float>(rows[r][1])});
        const auto count = static_cast<size_t>(rows[r++][2]);
        ScreenCurve curve;
        curve.setSize(800, 400);
        curve.setScreenPoints(knots);
        ASSERT_EQ(curve.screenPoints.size(), count) << "block " << blocks;
        double worst = 0.0;
        for (; r < rows.size() && rows[r].size() == 3; ++r)
        {
            const auto& drawn = curve.screenPoints[static_cast<size_t>(rows[r][0])];
            EXPECT_EQ(drawn.x, static_cast<float>(rows[r][1])) << rows[r][0];
            worst = std::max(worst, std::fabs(drawn.y - rows[r][2]));
        }
        EXPECT_LT(worst, 1.0e-3) << "block " << blocks;
        ++blocks;
    }
    EXPECT_EQ(blocks, 3);
}

TEST_F(TargetCurveTest, PointsThatDoNotRiseAreNotDrawnOutsideAZoomStep)
{
    ScreenCurve curve;
    curve.setSize(400, 200);
    curve.setScreenPoints({{10.0f, 100.0f}, {200.0f, 50.0f}, {150.0f, 80.0f}, {390.0f, 120.0f}});
    EXPECT_TRUE(curve.hasNonRisingPoints());
    juce::Image image(juce::Image::ARGB, 400, 200, true);
    {
        juce::Graphics g(image);
        curve.drawSeries(g);
    }
    // Only the two anchor marks of a passive curve (5 x 10 pixels each), no curve, no markers.
    int drawn = 0, anchors = 0;
    const juce::Rectangle<int> low(8, 95, 5, 10), high(388, 115, 5, 10);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 400; ++x)
            if (image.getPixelAt(x, y).getAlpha() > 0)
                ++(low.contains(x, y) || high.contains(x, y) ? anchors : drawn);
    EXPECT_EQ(drawn, 0);
    EXPECT_EQ(anchors, 100);
}
} // namespace
