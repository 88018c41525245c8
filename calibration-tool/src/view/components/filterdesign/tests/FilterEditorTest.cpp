// The filter editor chart without a window: its series and their states, the configuration it
// publishes and applies, zoom steps and view switches, linked overlays and position curves; and the
// frequency-limit knob holders.

#include "utils/features/FeatureHolder.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"
#include "utils/testsupport/TemporaryHome.h"
#include "view/components/filterdesign/CoasterHolder.h"
#include "view/components/filterdesign/tests/FilterDesignFixture.h"

#include <gtest/gtest.h>

namespace
{
using filterdesigntest::EditorFixture;

// Shared base of the tests here. Some build a bare editor with make(), others use EditorFixture,
// which brings a project, measured spectra and a target.
class FilterEditorTest : public testing::Test
{
protected:
    // Declared first, so JUCE's GUI is up before the other members are built and shut down after
    // they are gone.
    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;

    // Builds an editor for channel 2 without any data. The channel is set before setUp, as
    // EditorFixture does too, and the first test expects each of the six series to carry it.
    std::unique_ptr<FilterEditor> make(bool noEq = false)
    {
        auto made = std::make_unique<FilterEditor>("Spectrum", noEq);
        made->channel = 2;
        made->setBounds(0, 0, 900, 500);
        made->setUp();
        made->showView(0, 0, false);
        return made;
    }
};

TEST_F(FilterEditorTest, NewEditorHasNoCurvesAndTheDisplayRangeOfTheSettings)
{
    auto editor = make();
    EXPECT_EQ(editor->config, chart::ChartControlsConfig());
    for (int kind = 0; kind <= 5; ++kind)
    {
        // Without data a series exists but is off and disabled, which differs from the plain off
        // state it can have once data arrives.
        auto s = editor->getSeriesOfKind(kind);
        ASSERT_TRUE(s) << kind;
        EXPECT_EQ(s->getState(), chart::State_kOffDisabled) << kind;
        EXPECT_EQ(s->channel, 2u) << kind;
    }
    // The fields are minimum x, minimum y, maximum x, maximum y: 10 to 22050 Hz and -35 to 20 dB.
    EXPECT_EQ(editor->currentRange, (chart::SSystemRange{10.0f, -35.0f, 22050.0f, 20.0f}));
    EXPECT_EQ(editor->coordinateSystem->xScale, 1);
    EXPECT_EQ(editor->coordinateSystem->xTitle, "Frequency, Hz");
    EXPECT_EQ(editor->coordinateSystem->yTitle, "Normalized level, dB");

    // Two of the keys end with a blank: the same names without it are not read.
    auto& settings = SettingsManager::userSettings();
    settings.setValue("SpectrumDisplay_maxX_FreqHz", 5000.0);
    settings.setValue("SpectrumDisplay_minY_dB", -10.0);
    settings.setValue(settingkeys::spectrumDisplayMinXFreqHz, 20.0);
    settings.setValue(settingkeys::spectrumDisplayMaxYdB, 12.0);
    // Only 20 Hz and 12 dB come through. The 5000 and -10 written under the names without the
    // blank leave 22050 and -35 in place.
    EXPECT_EQ(make()->currentRange, (chart::SSystemRange{20.0f, -35.0f, 22050.0f, 12.0f}));
    settings.setValue(settingkeys::spectrumDisplayMaxXFreqHz, 16000.0);
    EXPECT_EQ(make()->currentRange.maxX, 16000.0f);
}

TEST_F(FilterEditorTest, FirstDataShowsSpectraAndTargetWhileFilterAndPositionsStayOff)
{
    EditorFixture f(1, 0);
    auto& editor = *f.editor;
    auto curve = filterdesigntest::measuredSpectrum(0);
    // The fixture has already supplied the spectrum before correction and the target, so the
    // remaining kinds get their data here.
    for (const int kind : {chart::AVG_AFTER, chart::FILTER})
        editor.getSeriesOfKind(kind)->setDataProvider(curve.get());
    // The first argument is the position, the second chooses the series: 1 feeds ALL_BEFORE and 2
    // feeds ALL_AFTER.
    editor.setPositionData(0, 1, curve.get());
    editor.setPositionData(0, 2, curve.get());
    const std::pair<int, int> expected[] = {
        {chart::AVG_BEFORE, chart::State_kOn},  {chart::AVG_AFTER, chart::State_kOn},
        {chart::TARGET, chart::State_kOn},      {chart::FILTER, chart::State_kOff},
        {chart::ALL_BEFORE, chart::State_kOff}, {chart::ALL_AFTER, chart::State_kOff}};
    for (const auto& [kind, state] : expected)
    {
        auto s = editor.getSeriesOfKind(kind);
        // The locked filter curve keeps its stored state; it is hidden all the same.
        EXPECT_EQ(s->getState(), kind == chart::FILTER ? chart::State_kOffDisabled : state) << kind;
        // Visibility is checked apart from the state: whatever the table does not list as on must
        // be hidden, including the filter curve with its differing stored state.
        EXPECT_EQ(s->isHidden(), state != chart::State_kOn) << kind;
    }
    // While the filter curve is not a shown feature its control cannot show it.
    editor.getSeriesOfKind(chart::FILTER)->setState(chart::State_kOn, true);
    EXPECT_TRUE(editor.getSeriesOfKind(chart::FILTER)->isHidden());
}

TEST_F(FilterEditorTest, NoCorrectionChannelShowsOnlyTheSpectrumBefore)
{
    auto editor = make(true);
    auto curve = filterdesigntest::measuredSpectrum(0);
    for (int kind = 0; kind <= 5; ++kind)
    {
        if (kind != chart::TARGET)
            editor->getSeriesOfKind(kind)->setDataProvider(curve.get());
        // Each series is switched on explicitly, so an off state cannot be the reason why the
        // others stay hidden.
        editor->getSeriesOfKind(kind)->setState(chart::State_kOn, true);
        EXPECT_EQ(editor->getSeriesOfKind(kind)->isHidden(), kind != chart::AVG_BEFORE) << kind;
    }
}

TEST_F(FilterEditorTest, UserControlChangesAreReportedOnceAndAppliedStatesNever)
{
    EditorFixture f(1, 0);
    auto& editor = *f.editor;
    // Slots run synchronously when a signal fires, so the counts can be checked right after each
    // call.
    std::vector<std::pair<int, int>> reported;
    int published = 0;
    editor.baseSeriesStateChanged.connect([&](chart::BaseSeries k, chart::State s)
                                          { reported.emplace_back(k, s); });
    editor.configChanged.connect([&] { ++published; });
    // The second argument marks a change made through the user's control; such a change is both
    // reported and published in the configuration.
    editor.getSeriesOfKind(chart::TARGET)->setState(chart::State_kOff, true);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0],
              std::make_pair(static_cast<int>(chart::TARGET), static_cast<int>(chart::State_kOff)));
    EXPECT_EQ(published, 1);
    EXPECT_EQ(editor.config.TARGET, chart::State_kOff);
    // Hiding the curve has to hide its knobs as well, since setHidden passes the flag on to both
    // holders.
    EXPECT_TRUE(editor.getTargetCurve()->lowKnob().isHidden());

    editor.applyControlState(chart::TARGET, chart::State_kOn);
    // The kinds run from 0 to 5, so 7 matches no series and must pass without any effect on the
    // counts.
    editor.applyControlState(7, chart::State_kOff);
    chart::ChartControlsConfig record;
    record.AVG_BEFORE = chart::State_kOff;
    editor.applyConfig(record, true);
    // Still the single report and the single publication from the user's change: applied states
    // must not echo back, or mirrored editors could answer each other.
    EXPECT_EQ(reported.size(), 1u);
    EXPECT_EQ(published, 1);
    EXPECT_TRUE(editor.getSeriesOfKind(chart::AVG_BEFORE)->isHidden());
    // An id that belongs to no base series is reported as NONE.
    editor.onSeriesStateChanged(999, chart::State_kOn);
    EXPECT_EQ(reported.back().first, chart::NONE);
}

TEST_F(FilterEditorTest, ZoomStepsAreAnnouncedUnlessMirroredAndTheHistoryIsPublished)
{
    auto editor = make();
    int announced = 0;
    // The slot checks each announcement as it arrives; the count then shows how many steps were
    // announced.
    editor->zoomSignal.connect(
        [&](chart::SSystemRange, chart::Action action, bool fromEditor)
        {
            EXPECT_TRUE(fromEditor);
            EXPECT_TRUE(action == chart::Action_kZoomIn || action == chart::Action_kZoomBack);
            ++announced;
        });
    const auto shown = editor->currentRange;
    const chart::SSystemRange zoomed{50.0f, -20.0f, 5000.0f, 10.0f};
    editor->zoomIn(zoomed, false);
    // The published history runs from the oldest range to the one now shown, so a single zoom step
    // gives two entries.
    EXPECT_EQ(editor->config.zoomHistory, (std::vector<chart::SSystemRange>{shown, zoomed}));
    editor->zoomBack(false);
    // Going back drops the zoomed range and leaves just the one shown.
    EXPECT_EQ(editor->config.zoomHistory, (std::vector<chart::SSystemRange>{shown}));
    EXPECT_EQ(announced, 2);
    editor->zoomIn(zoomed, true); // a mirrored step
    EXPECT_EQ(announced, 2);
    EXPECT_EQ(editor->config.zoomHistory.size(), 2u);

    // A stored history of three ranges: the last shown, two behind it, replayed quietly.
    chart::ChartControlsConfig record;
    record.ZOOMED = true;
    record.zoomHistory = {shown, zoomed, {100.0f, -10.0f, 1000.0f, 5.0f}};
    editor->applyConfig(record, true);
    EXPECT_EQ(editor->currentRange, record.zoomHistory[2]);
    // The editor's own history holds only the ranges behind the current one: three published
    // ranges mean two here.
    EXPECT_EQ(editor->history.size(), 2u);
    EXPECT_EQ(editor->config.zoomHistory, record.zoomHistory);
    EXPECT_TRUE(editor->config.ZOOMED);
    EXPECT_EQ(announced, 2);
    // The same record applied without the quiet flag: its three ranges make two zoom steps, which
    // raise the count from 2 to 4.
    editor->applyConfig(record, false);
    EXPECT_EQ(announced, 4);
}

TEST_F(FilterEditorTest, AStoredConfigurationLeavesTheMaxZoomStateBehind)
{
    // A range 1 Hz wide and 0.01 dB high, small enough to put the editor into its maximum zoom
    // state.
    const chart::SSystemRange tiny{1000.0f, -0.01f, 1001.0f, 0.0f};
    // Two stored configurations are tried: one without any history, and one with a single zoom
    // step behind the range it shows.
    for (const bool zoomedOnce : {false, true})
    {
        auto editor = make();
        const auto unzoomed = editor->currentRange;
        chart::ChartControlsConfig record;
        if (zoomedOnce)
            record.zoomHistory = {unzoomed, {100.0f, -10.0f, 1000.0f, 5.0f}};
        editor->zoomIn(tiny, true);
        ASSERT_TRUE(editor->maxZoomReached);
        editor->applyConfig(record, true);
        EXPECT_FALSE(editor->maxZoomReached) << zoomedOnce;
        // The step into the tiny range must not survive: what remains is the record's one earlier
        // range, or nothing.
        EXPECT_EQ(editor->history.size(), zoomedOnce ? 1u : 0u);
        // Without a stored history the editor is unzoomed: the range before the zoom, factor 1.
        const auto shown = zoomedOnce ? record.zoomHistory.back() : unzoomed;
        EXPECT_EQ(editor->currentRange, shown) << zoomedOnce;
        if (!zoomedOnce)
        {
            EXPECT_EQ(editor->zoomText, "1");
        }
        EXPECT_NE(editor->zoomText, "MAX ");
        // It zooms in and back out again.
        editor->zoomIn({200.0f, -5.0f, 400.0f, 0.0f}, true);
        // One step in and one back has to end exactly on the applied range, which shows that the
        // history was left usable.
        editor->zoomBack(true);
        EXPECT_EQ(editor->currentRange, shown) << zoomedOnce;
    }
}

TEST_F(FilterEditorTest, SwitchingToTheImpulseViewAndBackIsPublished)
{
    auto editor = std::make_unique<FilterEditor>("Spectrum", false);
    editor->setBounds(0, 0, 900, 500);
    editor->setUp();
    ImpulseChart impulse("Impulse Response", false);
    impulse.setBounds(0, 0, 900, 500);
    std::vector<bool> impulseView;
    int shown = 0;
    editor->configChanged.connect([&] { impulseView.push_back(editor->config.IMPULSE_VIEW); });
    // The weights keep the two views apart in one number: each spectrum report adds 1, each
    // impulse report 100.
    editor->viewShown.connect([&](bool spectrum) { shown += spectrum ? 1 : 100; });
    editor->addView(&impulse, false); // shows the spectrum view for the first time
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(editor->getCurrentIndex(), 0);
    // Drops what adding the view published, so that only the two toggles are recorded below.
    impulseView.clear();
    editor->toggle();
    EXPECT_EQ(impulse.getParentComponent(), editor.get());
    editor->toggle();
    EXPECT_EQ(impulseView, (std::vector<bool>{true, false}));
    // A total of 1 means a single report, for the return to the spectrum; a report for the impulse
    // view would have added 100.
    EXPECT_EQ(shown, 1);
    // Back in the spectrum view the impulse chart has no parent, whereas the first toggle had made
    // it a child of the editor.
    EXPECT_EQ(impulse.getParentComponent(), nullptr);
}

TEST_F(FilterEditorTest, OverlaysTakeTheirMastersColourAndStateAndAReplacedEntryStays)
{
    // Three channels, of which only channel 1 is linked; channel 2 stays without overlays for the
    // lone target further down.
    EditorFixture f(3, 1);
    auto& editor = *f.editor;
    const auto palette = editor.colours;
    auto before = editor.getSeries(editor.linkedAverageBefore.at(1));
    EXPECT_EQ(before->lineColour, palette[3]);
    EXPECT_EQ(before->layer, 401);
    EXPECT_EQ(editor.getLinkedTarget(1)->lineColour, palette[18]);
    // The linked target follows the averaged spectrum of its own channel, not that of the editor's
    // channel.
    EXPECT_EQ(editor.getLinkedTarget(1)->referencedSeries(),
              static_cast<int>(editor.linkedAverageBefore.at(1)));
    EXPECT_TRUE(editor.getSeries(editor.linkedFilter.at(1))->isSuppressed());

    // A state change of the master reaches the overlay that was added before it.
    editor.getSeriesOfKind(chart::AVG_BEFORE)->setState(chart::State_kOff, true);
    EXPECT_TRUE(before->isHidden());
    // An overlay added while its master is hidden starts hidden.
    boost::shared_ptr<FrequencyResponse> second(new FrequencyResponse("Avg. Spectrum (before)", 10, 2.0f));
    editor.addLinkedAverageBefore(second, 1);
    EXPECT_TRUE(second->isHidden());
    // The channel's entry now points to the newer overlay, so later calls by channel reach that
    // one.
    EXPECT_EQ(editor.linkedAverageBefore.at(1), second->id);
    EXPECT_TRUE(editor.getSeries(before->id)); // the first stays in the chart

    // A target overlay of a channel without an averaged-spectrum overlay has no reference.
    boost::shared_ptr<PassiveTargetCurve> lone(new PassiveTargetCurve());
    editor.addLinkedTarget(lone, 2);
    EXPECT_EQ(lone->referencedSeries(), -1);

    chart::ChartControlsConfig record;
    record.AVG_BEFORE = chart::State_kOn;
    record.TARGET = chart::State_kOff;
    editor.applyConfigToLinked(record, 1);
    // The overlay is shown although its master is still hidden: a linked configuration acts on the
    // overlays alone.
    EXPECT_FALSE(second->isHidden());
    EXPECT_TRUE(editor.getLinkedTarget(1)->isHidden());
    EXPECT_TRUE(editor.getSeriesOfKind(chart::AVG_BEFORE)->isHidden()); // own series untouched

    editor.removeLinkedTarget(1);
    editor.removeLinkedAverageBefore(1);
    // The second removal finds no entry for the channel and must simply do nothing.
    editor.removeLinkedAverageBefore(1);
    EXPECT_FALSE(editor.getLinkedTarget(1));
    EXPECT_EQ(editor.linkedAverageBefore.count(1), 0u);
}

TEST_F(FilterEditorTest, EveryPositionCurveOfEveryChannelHasItsOwnKey)
{
    auto editor = make();
    auto own0 = filterdesigntest::measuredSpectrum(0), own1 = filterdesigntest::measuredSpectrum(1);
    auto a = filterdesigntest::measuredSpectrum(2), b = filterdesigntest::measuredSpectrum(3),
         c = filterdesigntest::measuredSpectrum(4);
    // Position 0 becomes the main curve of the series; position 1 goes among the extra curves.
    editor->setPositionData(0, 1, own0.get());
    editor->setPositionData(1, 1, own1.get());
    // (position 2, channel 1) and (position 1, channel 2): one key under the old formula.
    editor->setLinkedPositionData(2, 1, 1, a.get());
    editor->setLinkedPositionData(1, 2, 1, b.get());
    // A linked channel's first position is a curve of its own, not the series' main curve.
    editor->setLinkedPositionData(0, 1, 1, c.get());
    auto all = editor->getSeriesOfKind(chart::ALL_BEFORE);
    EXPECT_EQ(all->getDataProvider(), own0.get());
    // Four extras: the editor's own position 1, positions 2 and 0 of channel 1, and position 1 of
    // channel 2.
    EXPECT_EQ(all->extraProviders.size(), 4u);
    EXPECT_EQ(all->extraProviders.at(FilterEditor::linkedPositionKey(2, 1)), a.get());
    EXPECT_EQ(all->extraProviders.at(FilterEditor::linkedPositionKey(1, 2)), b.get());

    editor->setLinkedSelectedPositions({0, 2}, 1);
    editor->forgetLinkedPositions(1);
    // Channel 1 takes its two curves with it, 4 - 2 = 2; the own position 1 and the curve of
    // channel 2 remain.
    EXPECT_EQ(all->extraProviders.size(), 2u);
    editor->setPositionData(1, 1, nullptr); // none empties the curve
    EXPECT_EQ(all->extraProviders.size(), 1u);
    editor->clearPositionCurves();
    EXPECT_TRUE(all->extraProviders.empty());
    // Clearing empties the extra curves only; the main curve keeps its data.
    EXPECT_EQ(all->getDataProvider(), own0.get());
}

// One holder layout: the side (0 low, 1 high), the holder's size, and the knob and band expected
// inside it. The name becomes part of the test name, so it must be unique and made of letters and
// digits.
struct HolderCase
{
    const char* name;
    int side, width, height;
    juce::Rectangle<int> knob, band;
    bool knobVisible;
};

// The base fixture already derives from testing::Test, so only the parameter interface is added;
// JUCE is up for the components as in the other tests.
class CoasterHolderTest : public FilterEditorTest, public testing::WithParamInterface<HolderCase>
{
};

TEST_P(CoasterHolderTest, KnobSitsOnTheLimitAndTheBandBeyondIt)
{
    const auto& c = GetParam();
    CoasterHolder holder(c.side);
    // The expected rectangles all rest on a knob of 7 by 21, so a different size stops the test
    // here.
    ASSERT_EQ(holder.getKnob().knobSize(), juce::Rectangle<int>(0, 0, 7, 21));
    holder.setBounds(0, 0, c.width, c.height);
    EXPECT_EQ(holder.getKnob().getBounds(), c.knob);
    EXPECT_EQ(holder.getBand(), c.band);
    EXPECT_EQ(holder.getKnob().isVisible(), c.knobVisible);
}

// The low knob sits at the right end of its holder, 100 - 7 = 93, the high one at the left end.
// Vertically it is centred: (301 - 21) / 2 = 140, and 189.5 for a height of 400 becomes 190. A
// holder of width 7 leaves no band, and its knob is not shown.
INSTANTIATE_TEST_SUITE_P(
    Layouts, CoasterHolderTest,
    testing::Values(HolderCase{"Low", 0, 100, 400, {93, 190, 7, 21}, {0, 0, 93, 400}, true},
                    HolderCase{"High", 1, 100, 400, {0, 190, 7, 21}, {7, 0, 93, 400}, true},
                    HolderCase{"OddHeight", 0, 60, 301, {53, 140, 7, 21}, {0, 0, 53, 301}, true},
                    HolderCase{"AsNarrowAsTheKnob", 0, 7, 400, {0, 190, 7, 21}, {0, 0, 0, 400}, false}),
    [](const testing::TestParamInfo<HolderCase>& info) { return std::string(info.param.name); });

TEST_F(FilterEditorTest, KnobDragFollowsThePointerOnlyWhileTheCurveAccepts)
{
    CoasterHolder low(0), high(1);
    low.setBounds(0, 0, 100, 300);
    high.setBounds(500, 0, 200, 300);
    std::vector<int> asked;
    int limit = 130;
    // Stands in for the curve: requests up to 130 are accepted, larger ones refused.
    low.moveRequested.connect(
        [&](int x)
        {
            asked.push_back(x);
            return x <= limit;
        });
    high.moveRequested.connect(
        [&](int x)
        {
            asked.push_back(x);
            return x >= 480;
        });
    // Offsets count from the geometry at the press, not from the previous drag: width 100 with 10,
    // 25, 40 and 15 asks for 110, 125, 140 and 115.
    low.getKnob().pressed(93);
    for (const int dx : {10, 25, 40, 15})
        low.getKnob().dragged(dx);
    low.getKnob().released(0);
    EXPECT_EQ(asked, (std::vector<int>{110, 125, 140, 115}));
    // The refused 140 left the holder at 125; the last request, 115, was accepted again.
    EXPECT_EQ(low.getBounds(), juce::Rectangle<int>(0, 0, 115, 300));
    asked.clear();
    high.getKnob().dragged(-30); // without a press: from the current geometry
    // The high holder asks with its left edge, 500 - 30 = 470, which is below 480 and therefore
    // refused.
    EXPECT_EQ(asked, (std::vector<int>{470}));
    EXPECT_EQ(high.getBounds(), juce::Rectangle<int>(500, 0, 200, 300));
    high.getKnob().dragged(-15);
    // The right edge stays at 700 while the left one moves to 485, hence the width of 215.
    EXPECT_EQ(high.getBounds(), juce::Rectangle<int>(485, 0, 215, 300));

    // Hidden: neither band nor knob is painted.
    low.setHidden(true);
    // As wide as the low holder now is, and cleared to transparent, so a pixel with alpha 0 was
    // not painted.
    juce::Image image(juce::Image::ARGB, 115, 300, true);
    {
        // The inner block ends the graphics context before the pixels are read.
        juce::Graphics g(image);
        low.paintEntireComponent(g, false);
    }
    // The knob covers x from 108 to 114, so x = 50 tests the band and x = 110 the knob.
    EXPECT_EQ(image.getPixelAt(50, 150).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(110, 150).getAlpha(), 0);
}
} // namespace
