// Target editing with the real pointer: a filter editor leading two linked channels in a window of
// this process, driven by xdotool under the test's X display. Screenshots are saved under
// <build>/test-artefacts/filterdesign.

#include "utils/testsupport/MessageLoop.h"
#include "utils/testsupport/TemporaryHome.h"
#include "view/components/filterdesign/tests/FilterDesignFixture.h"
#include "view/tests/support/TopLevelWindow.h"
#include "view/tests/support/XWindowDriver.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
using namespace xwindowtest;
using filterdesigntest::EditorFixture;

struct Host : TopLevelWindow
{
    explicit Host(juce::Rectangle<int> bounds)
        : TopLevelWindow("Filter editor", bounds, juce::Colour(0xFF2B2D30))
    {
    }
};

void waitForPointer(juce::Point<int> screen, bool pressed)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    EXPECT_TRUE(waitFor(
        [&] { return source.getScreenPosition().roundToInt() == screen && source.isDragging() == pressed; }))
        << screen.toString();
}

void move(juce::Point<int> to, bool pressed = false)
{
    run("xdotool mousemove " + juce::String(to.x) + " " + juce::String(to.y));
    waitForPointer(to, pressed);
}

/** Presses at from, moves in steps of one pixel towards to (each step seen by the application),
    releases there. */
void dragInSteps(juce::Point<int> from, juce::Point<int> to, int stride = 1)
{
    move(from);
    run("xdotool mousedown 1");
    waitForPointer(from, true);

    const auto steps = std::max(std::abs(to.x - from.x), std::abs(to.y - from.y)) / stride;
    for (int i = 1; i <= steps; ++i)
        move(from + (to - from) * i / steps, true);
    run("xdotool mouseup 1");
    waitForPointer(to, false);
}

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
    EXPECT_TRUE(waitFor([&] { return releases.count >= 2; })) << "double click at " << at.toString();
    // The double click is handled right after the second release.
    testsupport::runMessageLoopFor(20);
}

/** What the screen shows of the window, saved as a PNG artefact. */
void screenshot(juce::Component& window, const juce::String& name)
{
    saveScreenshot(window, "filterdesign", name);
}

class TargetEditingWindow : public testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;
    juce::InterProcessLock pointer{xwindowtest::pointerLockName()};
    std::unique_ptr<Host> host;
    std::unique_ptr<EditorFixture> f;
    boost::shared_ptr<TargetCurve> target;

    void SetUp() override
    {
        if (!haveTools())
            GTEST_SKIP() << "needs a display, xdotool and ImageMagick's import";
        ASSERT_TRUE(pointer.enter(120000));
        host = std::make_unique<Host>(juce::Rectangle<int>(40, 40, 900, 500));
        f = std::make_unique<EditorFixture>(3, 2);
        host->addAndMakeVisible(*f->editor);
        run("xdotool search --sync --onlyvisible --pid " + juce::String(static_cast<int>(getpid())));
        target = f->editor->getTargetCurve();
        ASSERT_TRUE(waitFor([&] { return target->hasData() && target->lowKnob().isVisible(); }));
    }

    void TearDown() override
    {
        target.reset();
        f.reset();
        host.reset();
        pointer.exit();
    }

    juce::Point<int> screenOf(juce::Point<float> p) const
    {
        return target->localPointToGlobal(p.roundToInt());
    }

    /** Every channel of the group stores the breakpoints the curve shows. */
    void expectGroupHolds(const char* where)
    {
        std::vector<juce::Point<float>> values;
        for (int i = 1; i < target->numPoints() - 1; ++i)
            values.push_back(target->mapToValue(target->getPoint(i)));
        for (unsigned ch = 0; ch < 3; ++ch)
        {
            for (const auto& record : {f->stored(ch), ovrin::DataProxy::getInstance()->entries[ch].target})
            {
                ASSERT_EQ(record.tgtBreakPoints.size(), values.size()) << where << " channel " << ch;
                for (size_t i = 0; i < values.size(); ++i)
                {
                    EXPECT_NEAR(record.tgtBreakPoints[i].freq, values[i].x, values[i].x * 2.0e-3f)
                        << where << ch;
                    EXPECT_NEAR(record.tgtBreakPoints[i].gain, values[i].y, 0.05f) << where << ch;
                }
            }
            EXPECT_FALSE(f->document->getChannelFilters(ch).valid) << where << ch;
        }
    }
};

TEST_F(TargetEditingWindow, BreakpointStopsTwelvePixelsBeforeItsNeighbourAndInsideTheLevels)
{
    screenshot(*host, "target-editor");
    const auto start = target->getPoint(2), neighbour = target->getPoint(3);
    // Pushed towards the 4 kHz point and past it: it stops at the last step more than 12 px short.
    dragInSteps(screenOf(start), screenOf({neighbour.x + 20.0f, start.y}));
    const auto stopped = target->getPoint(2);
    EXPECT_LT(stopped.x, neighbour.x - 12.0f);
    EXPECT_GE(stopped.x, neighbour.x - 14.0f);
    expectGroupHolds("after the drag");
    EXPECT_EQ(f->editor->getLinkedTarget(1)->numPoints(), 5);
    screenshot(*host, "target-editor-dragged");

    // Upwards out of the plot: it stays below the top of the level range.
    const auto top = target->mapToPixel({1000.0f, f->editor->currentRange.maxY}).y;
    dragInSteps(screenOf(stopped), screenOf({stopped.x, top - 30.0f}), 4);
    EXPECT_GT(target->getPoint(2).y, top);
    EXPECT_LT(target->getPoint(2).y, top + 6.0f);
    EXPECT_LT(target->mapToValue(target->getPoint(2)).y, f->editor->currentRange.maxY);
    expectGroupHolds("after the upward drag");
}

TEST_F(TargetEditingWindow, DoubleClicksInsertAndRemoveInEveryChannel)
{
    const auto a = target->getPoint(1), b = target->getPoint(2);
    const auto x = std::floor((a.x + b.x) * 0.5f);
    doubleClick(screenOf({x, target->evaluate(x)}));
    ASSERT_TRUE(waitFor([&] { return target->numPoints() == 6; }));
    expectGroupHolds("after the insertion");
    screenshot(*host, "target-editor-inserted");
    for (const int expected : {5, 4, 3, 3})
    {
        doubleClick(screenOf(target->getPoint(1)));
        EXPECT_TRUE(waitFor([&] { return target->numPoints() == expected; })) << expected;
        EXPECT_EQ(f->stored(1).tgtBreakPoints.size(), static_cast<size_t>(expected - 2));
    }
    expectGroupHolds("after the removals");
}

TEST_F(TargetEditingWindow, LowKnobStopsWhereTheCurveRefuses)
{
    auto& knob = target->lowKnob().getKnob();
    const auto grip = knob.localPointToGlobal(knob.getLocalBounds().getCentre());
    const auto firstBreakpoint = target->getPoint(1);
    // Dragged right past the first breakpoint: the anchor stays more than 12 px short of it.
    dragInSteps(grip, {static_cast<int>(screenOf(firstBreakpoint).x) + 20, grip.y}, 2);
    const auto anchor = target->getPoint(0);
    EXPECT_LT(anchor.x, firstBreakpoint.x - 12.0f);
    EXPECT_GT(anchor.x, firstBreakpoint.x - 40.0f);
    // Released, the knob stands at the anchor again.
    EXPECT_EQ(target->lowKnob().getRight(), static_cast<int>(anchor.x + 5.0f));
    const auto limit = target->mapToValue(anchor).x;
    for (unsigned ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(f->stored(ch).lowLimitHz, limit, 0.05f) << ch;
    screenshot(*host, "target-editor-low-knob");
}

TEST_F(TargetEditingWindow, ZoomAloneLeavesTheProjectUnmodified)
{
    const auto& plot = f->editor->plotArea;
    const auto at = [&](float fx, float fy)
    {
        return f->editor->localPointToGlobal(
            juce::Point<int>(plot.getX() + static_cast<int>(plot.getWidth() * fx),
                             f->editor->controlsHeight + static_cast<int>(plot.getHeight() * fy)));
    };
    // A rubber band in the empty top of the plot, then a double click beside the curve to go back.
    dragInSteps(at(0.3f, 0.05f), at(0.7f, 0.6f), 20);
    ASSERT_EQ(f->editor->history.size(), 1u);
    // The curve follows the new view when it is drawn next.
    EXPECT_TRUE(
        waitFor([&] { return std::fabs(target->mapToValue(target->getPoint(2)).x - 1000.0f) < 1.0f; }));
    screenshot(*host, "target-editor-zoomed");
    doubleClick(at(0.5f, 0.03f));
    EXPECT_TRUE(waitFor([&] { return f->editor->history.empty(); }));
    EXPECT_FALSE(f->document->isModified());
    for (unsigned ch = 0; ch < 3; ++ch)
        EXPECT_TRUE(f->document->getChannelFilters(ch).valid) << ch;
}
} // namespace
