/*
 * Draws a channel's spectra, filter and editable target in one chart, and overlays the curves of
 * channels linked to it. setUp creates six own series and keeps their ids; overlays are found
 * through maps from channel number to series id, and bind to the own series of their kind. The
 * visible states, zoom history and view choice are gathered in config, and configChanged tells
 * listeners when to read it. Curves of single positions are extra curves inside the two "All"
 * series. Edits of the own target are repeated on each linked target through forEachLinkedTarget.
 */
#include "view/components/filterdesign/FilterEditor.h"

#include "utils/assets/ResourceManager.h"
#include "utils/features/FeatureHolder.h"
#include "utils/features/FeatureKeys.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"
#include "view/charts/ChannelColourPalette.h"

#include <boost/pointer_cast.hpp>

namespace
{
// Palette positions of the curve colours.
constexpr int kAvgBeforeColour = 3, kAllAfterColour = 5, kAvgAfterColour = 17, kTargetColour = 18,
              kFilterColour = 19, kAllBeforeColour = 20;
// The gaps of 100 leave room for linked overlays, which addLinkedOverlay puts one above their
// master's number: an overlay of the average before gets 401, still clear of the next own series
// at 500.
constexpr int kAllBeforeLayer = 600, kAllAfterLayer = 500, kAvgBeforeLayer = 400, kAvgAfterLayer = 300,
              kFilterLayer = 200, kTargetLayer = 100;
/** Largest position and channel numbers that position-curve keys can tell apart. */
constexpr unsigned kKeyedPositions = 0x10000u, kKeyedChannels = 0xFFFFu;

// The group number is the series' own id, so this can run only after addSeries has returned it.
// Overlays join the group by naming the same id as their bindingTarget.
void makeMaster(ChartSeries& series, unsigned seriesId)
{
    series.bindingMaster = true;
    series.bindingGroup = static_cast<int>(seriesId);
}
} // namespace

FilterEditor::FilterEditor(const juce::String& chartName, bool noCorrection)
    : CartesianChart(chartName), noEq(noCorrection)
{
    colours = channelColourPalette();
    config = chart::ChartControlsConfig();
    chartKind = chart::kFilterEditorChart;
    addView(this, false);
    const auto iconImage = ResourceManager::getInstance()->getImage("assets/img/spectrum-icon.png");
    icon = iconImage;
    setSnapshot(iconImage);
    CartesianCoordinateSystem::setXAxisLabel(coordinateSystem, "Frequency, Hz");
    CartesianCoordinateSystem::setYAxisLabel(coordinateSystem, "Normalized level, dB");
    coordinateSystem->xScale = 1;
    coordinateSystem->setXRange(coordinateSystem->minX, coordinateSystem->maxX);
}

FilterEditor::~FilterEditor()
{
    stateConnections.clear();
    viewShown.disconnect_all_slots();
    baseSeriesStateChanged.disconnect_all_slots();
    configChanged.disconnect_all_slots();
    zoomSignal.disconnect_all_slots();
    // The passive targets hold connections to their references: cut them before the series go.
    for (const auto& [seriesId, registered] : series)
        if (auto* curve = dynamic_cast<BreakpointSeries*>(registered.get()))
        {
            // Reference -1 followed by parametersChanged is the same unlinking pair that
            // removeLinkedTarget uses. Series of other types fail the cast and are passed over.
            curve->setReferencedSeries(-1);
            curve->parametersChanged();
        }
}

// Creates a curve in a palette colour and routes its state changes to onSeriesStateChanged. The
// curve is not yet part of the chart: the caller still has to pass it to addSeries. Linked
// overlays are not made here, so their state changes do not reach that handler through this
// connection.
boost::shared_ptr<FrequencyResponse> FilterEditor::makeResponse(const juce::String& seriesName, int control,
                                                                float width, int colourIndex)
{
    boost::shared_ptr<FrequencyResponse> made(new FrequencyResponse(seriesName, control, width));
    made->lineColour = colours[static_cast<size_t>(colourIndex)];
    made->setColour(made->lineColour);
    stateConnections.emplace_back(made->stateNotification.connect(
        [this](unsigned seriesId, chart::State state) { onSeriesStateChanged(seriesId, state); }));
    return made;
}

// Builds the own series once; later calls return at the flag, which is set before any work so that
// a nested call cannot add the series twice. With noEq, everything except the average before is
// suppressed, since the other curves depend on a correction or a target.
void FilterEditor::setUp()
{
    if (setUpDone)
        return;
    setUpDone = true;

    auto avgBefore = makeResponse("Avg. Spectrum (before)", 10, 2.0f, kAvgBeforeColour);
    auto avgAfter = makeResponse("Avg. Spectrum (after)", 5, 2.0f, kAvgAfterColour);
    avgBefore->setDefaultState(chart::State_kOn);
    avgAfter->setDefaultState(chart::State_kOn);
    auto filter = makeResponse("Filter", 4, 1.5f, kFilterColour);
    filter->setDefaultState(chart::State_kOff);
    // The fallback handed over is an empty var, which converts to false, so the filter curve needs
    // the flag to be switched on explicitly.
    if (!static_cast<bool>(FeatureHolder::get(juce::Identifier(featurekey::filterDesignFlagA), juce::var())))
        filter->suppress();

    boost::shared_ptr<TargetCurve> target(new TargetCurve(2.5f));
    target->lineColour = colours[kTargetColour];
    target->setColour(target->lineColour);
    target->setDefaultState(chart::State_kOn);
    stateConnections.emplace_back(target->stateNotification.connect(
        [this](unsigned seriesId, chart::State state) { onSeriesStateChanged(seriesId, state); }));
    if (noEq)
    {
        target->suppress();
        avgAfter->suppress();
        filter->suppress();
    }

    avgBeforeId = addSeries(avgBefore, channel, kAvgBeforeLayer);
    avgAfterId = addSeries(avgAfter, channel, kAvgAfterLayer);
    filterId = addSeries(filter, channel, kFilterLayer);
    makeMaster(*avgBefore, avgBeforeId);
    makeMaster(*avgAfter, avgAfterId);
    makeMaster(*filter, filterId);

    targetId = addSeries(target, channel, kTargetLayer);
    makeMaster(*target, targetId);
    // The target refers to the average before by id, so that series has to be added first.
    target->setReferencedSeries(static_cast<int>(avgBeforeId));

    auto allBefore = makeResponse("All (before)", 8, 1.5f, kAllBeforeColour);
    auto allAfter = makeResponse("All (after)", 3, 1.5f, kAllAfterColour);
    allBefore->setDefaultState(chart::State_kOff);
    allAfter->setDefaultState(chart::State_kOff);
    if (noEq)
    {
        allBefore->suppress();
        allAfter->suppress();
    }
    allBeforeId = addSeries(allBefore, channel, kAllBeforeLayer);
    allAfterId = addSeries(allAfter, channel, kAllAfterLayer);
    makeMaster(*allBefore, allBeforeId);
    makeMaster(*allAfter, allAfterId);

    auto& settings = SettingsManager::userSettings();
    // The order is lowest x, lowest y, highest x, highest y. Without stored settings the chart
    // shows 10 to 22050 Hz and -35 to 20 dB.
    const chart::SSystemRange range{
        static_cast<float>(settings.getDoubleValue(settingkeys::spectrumDisplayMinXFreqHz, 10.0)),
        static_cast<float>(settings.getDoubleValue(settingkeys::spectrumDisplayMinYdB, -35.0)),
        static_cast<float>(settings.getDoubleValue(settingkeys::spectrumDisplayMaxXFreqHz, 22050.0)),
        static_cast<float>(settings.getDoubleValue(settingkeys::spectrumDisplayMaxYdB, 20.0))};
    // applyRange keeps the range as the chart's current one and shows it unless a value is NaN.
    applyRange(range);
}

// Looks only among the six own series, never among the overlays of linked channels. An unknown
// kind, NONE included, gives an empty pointer, which callers have to test.
boost::shared_ptr<ChartSeries> FilterEditor::getSeriesOfKind(int kind)
{
    switch (kind)
    {
    case chart::AVG_BEFORE:
        return getSeries(avgBeforeId);
    case chart::AVG_AFTER:
        return getSeries(avgAfterId);
    case chart::ALL_BEFORE:
        return getSeries(allBeforeId);
    case chart::ALL_AFTER:
        return getSeries(allAfterId);
    case chart::FILTER:
        return getSeries(filterId);
    case chart::TARGET:
        return getSeries(targetId);
    default:
        return {};
    }
}

boost::shared_ptr<TargetCurve> FilterEditor::getTargetCurve()
{
    return boost::dynamic_pointer_cast<TargetCurve>(getSeries(targetId));
}

// Empty when the channel has no target overlay, or when the stored id no longer leads to a passive
// target.
boost::shared_ptr<PassiveTargetCurve> FilterEditor::getLinkedTarget(unsigned linkedChannel)
{
    const auto found = linkedTarget.find(linkedChannel);
    if (found == linkedTarget.end())
        return {};
    return boost::dynamic_pointer_cast<PassiveTargetCurve>(getSeries(found->second));
}

// Translates the series id into a chart kind for outside listeners; an id that matches none of the
// six own series is reported as NONE.
void FilterEditor::onSeriesStateChanged(unsigned seriesId, chart::State state)
{
    auto kind = chart::NONE;
    if (seriesId == avgBeforeId)
        kind = chart::AVG_BEFORE;
    else if (seriesId == avgAfterId)
        kind = chart::AVG_AFTER;
    else if (seriesId == filterId)
        kind = chart::FILTER;
    else if (seriesId == targetId)
        kind = chart::TARGET;
    else if (seriesId == allBeforeId)
        kind = chart::ALL_BEFORE;
    else if (seriesId == allAfterId)
        kind = chart::ALL_AFTER;
    // The config is refreshed before the signal goes out, so a receiver that reads it already
    // finds the new state.
    storeConfig();
    baseSeriesStateChanged(kind, state);
}

// Sets one own series and the matching config field. Unlike storeConfig it does not raise
// configChanged itself.
void FilterEditor::applyControlState(int kind, const chart::State& state)
{
    auto target = getSeriesOfKind(kind);
    if (!target)
        return;
    target->setState(state, false);
    switch (kind)
    {
    case chart::AVG_BEFORE:
        config.AVG_BEFORE = state;
        break;
    case chart::AVG_AFTER:
        config.AVG_AFTER = state;
        break;
    case chart::ALL_BEFORE:
        config.ALL_BEFORE = state;
        break;
    case chart::ALL_AFTER:
        config.ALL_AFTER = state;
        break;
    case chart::FILTER:
        config.FILTER = state;
        break;
    // Only TARGET gets here: any kind without a series of its own has already returned above.
    default:
        config.TARGET = state;
        break;
    }
}

// Reads the states back from the series, so config follows what the chart really holds; a missing
// series counts as off and disabled. Zoom history and view choice keep their values. configChanged
// is raised even when no state differs.
void FilterEditor::storeConfig()
{
    const auto stateOf = [this](int kind)
    {
        auto found = getSeriesOfKind(kind);
        return found ? found->getState() : static_cast<int>(chart::State_kOffDisabled);
    };
    config.AVG_BEFORE = stateOf(chart::AVG_BEFORE);
    config.AVG_AFTER = stateOf(chart::AVG_AFTER);
    config.FILTER = stateOf(chart::FILTER);
    config.TARGET = stateOf(chart::TARGET);
    config.ALL_BEFORE = stateOf(chart::ALL_BEFORE);
    config.ALL_AFTER = stateOf(chart::ALL_AFTER);
    configChanged();
}

// Replaces the whole config, zoom history and view choice included, then pushes the states to the
// own series and restores the zoom. Overlays are not touched here; applyConfigToLinked handles
// them one channel at a time.
void FilterEditor::applyConfig(const chart::ChartControlsConfig& record, bool follower)
{
    config = record;
    const std::pair<int, int> states[] = {
        {chart::TARGET, record.TARGET},         {chart::AVG_BEFORE, record.AVG_BEFORE},
        {chart::AVG_AFTER, record.AVG_AFTER},   {chart::FILTER, record.FILTER},
        {chart::ALL_BEFORE, record.ALL_BEFORE}, {chart::ALL_AFTER, record.ALL_AFTER}};
    for (const auto& [kind, state] : states)
        if (auto target = getSeriesOfKind(kind))
            target->setState(state, false);
    restoreZoom(record.zoomHistory, follower);
}

// Gives the overlays of one linked channel the states of the record and leaves this chart's config
// as it is. A channel without a given overlay is skipped for that kind.
void FilterEditor::applyConfigToLinked(const chart::ChartControlsConfig& record, unsigned linkedChannel)
{
    const std::pair<std::map<unsigned, unsigned>*, int> overlays[] = {
        {&linkedAverageBefore, record.AVG_BEFORE},
        {&linkedAverageAfter, record.AVG_AFTER},
        {&linkedFilter, record.FILTER},
        {&linkedTarget, record.TARGET}};
    for (const auto& [map, state] : overlays)
        if (const auto found = map->find(linkedChannel); found != map->end())
            if (auto overlay = getSeries(found->second))
                overlay->setState(state, false);
    // Linked channels have no "All" series of their own: their position curves are extra curves of
    // the own two series. These states therefore apply to the own channel and all linked channels
    // together.
    if (auto all = getSeries(allBeforeId))
        all->setState(record.ALL_BEFORE, false);
    if (auto all = getSeries(allAfterId))
        all->setState(record.ALL_AFTER, false);
}

// The first state is for the average before and the second for the average after, so the array
// must hold both.
void FilterEditor::setLinkedAverageStates(const chart::State states[2], const unsigned& linkedChannel)
{
    const std::pair<std::map<unsigned, unsigned>*, chart::State> overlays[] = {
        {&linkedAverageBefore, states[0]}, {&linkedAverageAfter, states[1]}};
    for (const auto& [map, state] : overlays)
        if (const auto found = map->find(linkedChannel); found != map->end())
            if (auto overlay = getSeries(found->second))
                overlay->setState(state, false);
}

// Computes no range: it stores the current states and invalidates the two "All" series.
void FilterEditor::fitRanges()
{
    storeConfig();
    for (const auto seriesId : {allBeforeId, allAfterId})
        if (auto all = getSeries(seriesId))
            all->invalidate();
}

// The stored list is the chart's history with the current range appended, so its last entry is the
// range on show. A history of two ranges is stored as three, and even an empty one yields one
// entry.
void FilterEditor::storeZoom(const chart::SSystemRange& range)
{
    config.zoomHistory = history;
    config.zoomHistory.push_back(range);
    configChanged();
}

// Passes the zoom on to listeners before storing it. The incoming bool is ignored and listeners
// always receive true.
void FilterEditor::zoomChanged(chart::SSystemRange range, chart::Action action, bool)
{
    zoomSignal(range, action, true);
    storeZoom(range);
}

// Stores the range just as zoomChanged does but leaves zoomSignal silent, so listeners to that
// signal do not hear of this zoom.
void FilterEditor::zoomChangedQuietly(chart::SSystemRange range, chart::Action, bool)
{
    storeZoom(range);
}

// Records that the spectrum is the view on show; switchView records the opposite. viewShown stays
// silent for the first call and is raised from the second on.
void FilterEditor::showView(int width, int height, bool refresh)
{
    CartesianChart::showView(width, height, refresh);
    if (!firstShow)
        viewShown(true);
    firstShow = false;
    if (controls && controls->zoomControls)
    {
        controls->zoomControls->hasHistory = !history.empty();
        controls->zoomControls->repaint();
    }
    config.IMPULSE_VIEW = false;
    configChanged();
}

void FilterEditor::switchView(juce::Component* other, int width, int height, bool refresh)
{
    CartesianChart::switchView(other, width, height, refresh);
    config.IMPULSE_VIEW = true;
    configChanged();
}

void FilterEditor::addViewComponent(juce::Component* component)
{
    if (component != nullptr)
        addAndMakeVisible(component);
}

// Colours the overlay, binds it to its master and files its id under the linked channel. The map
// holds one id per channel, so an existing overlay must be removed before another is added:
// otherwise its id is overwritten and removeLinked can no longer reach it.
void FilterEditor::addLinkedOverlay(const boost::shared_ptr<ChartSeries>& overlay, unsigned linkedChannel,
                                    unsigned masterId, int colourIndex, std::map<unsigned, unsigned>& map)
{
    if (!overlay)
        return;
    overlay->lineColour = colours[static_cast<size_t>(colourIndex)];
    overlay->setColour(overlay->lineColour);
    overlay->bindingMaster = false;
    overlay->bindable = true;
    overlay->bindingTarget = static_cast<int>(masterId);
    auto master = getSeries(masterId);
    map[linkedChannel] = addSeries(overlay, linkedChannel, (master ? master->layer : 0) + 1);
    // An overlay added while its master is hidden starts hidden too, so it does not appear alone.
    if (master && master->isHidden())
        overlay->setHidden(true);
}

void FilterEditor::addLinkedAverageBefore(const boost::shared_ptr<FrequencyResponse>& overlay,
                                          unsigned linkedChannel)
{
    addLinkedOverlay(overlay, linkedChannel, avgBeforeId, kAvgBeforeColour, linkedAverageBefore);
}

void FilterEditor::addLinkedAverageAfter(const boost::shared_ptr<FrequencyResponse>& overlay,
                                         unsigned linkedChannel)
{
    addLinkedOverlay(overlay, linkedChannel, avgAfterId, kAvgAfterColour, linkedAverageAfter);
}

void FilterEditor::addLinkedFilter(const boost::shared_ptr<FrequencyResponse>& overlay,
                                   unsigned linkedChannel)
{
    // A linked channel's filter is always suppressed, whatever the state of the own filter curve.
    if (overlay)
        overlay->suppress();
    addLinkedOverlay(overlay, linkedChannel, filterId, kFilterColour, linkedFilter);
}

void FilterEditor::addLinkedTarget(const boost::shared_ptr<PassiveTargetCurve>& overlay,
                                   unsigned linkedChannel)
{
    if (!overlay)
        return;
    // The passive target refers to the average before of its own channel, not to that of the
    // chart's channel. That overlay must therefore be added first; without it no reference is set
    // here.
    if (const auto found = linkedAverageBefore.find(linkedChannel); found != linkedAverageBefore.end())
        overlay->setReferencedSeries(static_cast<int>(found->second));
    addLinkedOverlay(overlay, linkedChannel, targetId, kTargetColour, linkedTarget);
}

// The series leaves the chart before the map entry goes, because the entry holds the id needed to
// find it. An unknown channel is ignored.
void FilterEditor::removeLinked(std::map<unsigned, unsigned>& map, unsigned linkedChannel)
{
    const auto found = map.find(linkedChannel);
    if (found == map.end())
        return;
    removeSeries(found->second);
    map.erase(found);
}

void FilterEditor::removeLinkedAverageBefore(unsigned linkedChannel)
{
    removeLinked(linkedAverageBefore, linkedChannel);
}

void FilterEditor::removeLinkedAverageAfter(unsigned linkedChannel)
{
    removeLinked(linkedAverageAfter, linkedChannel);
}

void FilterEditor::removeLinkedFilter(unsigned linkedChannel)
{
    removeLinked(linkedFilter, linkedChannel);
}

void FilterEditor::removeLinkedTarget(unsigned linkedChannel)
{
    if (auto overlay = getLinkedTarget(linkedChannel))
    {
        // The reference is cut while the overlay can still be looked up; afterwards its id is gone
        // from the map.
        overlay->setReferencedSeries(-1);
        overlay->parametersChanged();
    }
    removeLinked(linkedTarget, linkedChannel);
}

// Channel in the upper 16 bits, position in the lower: position 3 of channel 1 gives 2 * 65536 + 3
// = 131075. The added 1 keeps channel 0 apart from the own positions, whose keys are plain numbers
// below 65536. Channel 65535 would overflow to 0 in 32 bits, hence the limit kKeyedChannels.
unsigned FilterEditor::linkedPositionKey(unsigned position, unsigned linkedChannel)
{
    return ((linkedChannel + 1u) << 16) | position;
}

// Adds or replaces the extra curve under a key; a null or empty curve removes it, along with the
// spline, screen points and path kept under the same key. The series is invalidated either way.
void FilterEditor::setExtraCurve(unsigned seriesId, unsigned key, ovrin::IDataProvider<float>* curve)
{
    auto target = getSeries(seriesId);
    if (!target)
        return;
    if (curve == nullptr || curve->size() == 0)
    {
        // An extra curve without points would be drawn from an empty spline (a line at 0 dB).
        target->extraProviders.erase(key);
        if (auto* line = dynamic_cast<LineChartSeries*>(target.get()))
            line->extraSplines.erase(key);
        target->extraScreenPoints.erase(key);
        target->extraPaths.erase(key);
    }
    else
    {
        target->setExtraDataProvider(curve, key);
    }
    target->invalidate();
}

// Only keeps the list; the curves themselves arrive through setPositionData.
void FilterEditor::setSelectedPositions(const std::vector<unsigned>& positions)
{
    selectedPositions = positions;
}

// Kind 1 is the spectrum before correction and kind 2 the one after; other kinds are ignored.
// Position 0 becomes the main curve of the "All" series, while higher positions become extra
// curves keyed by their number.
void FilterEditor::setPositionData(unsigned position, int kind, ovrin::IDataProvider<float>* curve)
{
    if ((kind != 1 && kind != 2) || position >= kKeyedPositions)
        return;
    const auto seriesId = kind == 1 ? allBeforeId : allAfterId;
    if (position > 0)
    {
        setExtraCurve(seriesId, position, curve);
        return;
    }
    auto target = getSeries(seriesId);
    if (!target)
        return;
    target->setDataProvider(curve);
    // After the main curve is bound, the state held in config is applied again, unless that state
    // is off and disabled.
    const auto state = kind == 1 ? config.ALL_BEFORE : config.ALL_AFTER;
    if (state != chart::State_kOffDisabled)
        target->setState(state, false);
}

// Empties the extra curves of both "All" series, which takes those of linked channels too because
// they share the same maps. The main curve, position 0 of the own channel, stays bound, and the
// lists of selected positions are kept.
void FilterEditor::clearPositionCurves()
{
    for (const auto seriesId : {allBeforeId, allAfterId})
        if (auto target = getSeries(seriesId))
        {
            target->extraProviders.clear();
            if (auto* line = dynamic_cast<LineChartSeries*>(target.get()))
                line->extraSplines.clear();
            target->extraScreenPoints.clear();
            target->extraPaths.clear();
            target->invalidate();
        }
}

// The list is what forgetLinkedPositions later uses to find the curves to remove. Storing a new
// list removes no curves, so the old one has to be forgotten first if some of its positions are
// dropped.
void FilterEditor::setLinkedSelectedPositions(const std::vector<unsigned>& positions, unsigned linkedChannel)
{
    linkedPositions[linkedChannel] = positions;
}

void FilterEditor::setLinkedPositionData(unsigned position, unsigned linkedChannel, int kind,
                                         ovrin::IDataProvider<float>* curve)
{
    // Every position of a linked channel, the first included, is an extra curve of its own: the
    // main curves stay the own channel's.
    if ((kind != 1 && kind != 2) || position >= kKeyedPositions || linkedChannel >= kKeyedChannels)
        return;
    setExtraCurve(kind == 1 ? allBeforeId : allAfterId, linkedPositionKey(position, linkedChannel), curve);
}

// Removes the curves before and after correction by handing setExtraCurve a null curve. Numbers
// beyond the key limits are skipped, as setLinkedPositionData never stores them.
void FilterEditor::removeLinkedPositionCurves(const std::vector<unsigned>& positions, unsigned linkedChannel)
{
    if (linkedChannel >= kKeyedChannels)
        return;
    for (const auto position : positions)
        if (position < kKeyedPositions)
            for (const auto seriesId : {allBeforeId, allAfterId})
                setExtraCurve(seriesId, linkedPositionKey(position, linkedChannel), nullptr);
}

void FilterEditor::forgetLinkedPositions(unsigned linkedChannel)
{
    const auto found = linkedPositions.find(linkedChannel);
    if (found == linkedPositions.end())
        return;
    // Copied because erasing the entry destroys the vector that the removal still has to walk.
    const auto positions = found->second;
    linkedPositions.erase(found);
    removeLinkedPositionCurves(positions, linkedChannel);
}

template <typename Step> void FilterEditor::forEachLinkedTarget(Step step)
{
    // A copy: a step may store a target, and a store must not disturb this walk.
    const auto targets = linkedTarget;
    // Each id is looked up again when its turn comes, so a series that has left the chart in the
    // meantime is skipped.
    for (const auto& [linkedChannel, seriesId] : targets)
        if (auto overlay = boost::dynamic_pointer_cast<PassiveTargetCurve>(getSeries(seriesId)))
            step(*overlay);
}

// Moves the first point of each linked target onto that overlay's own reference curve, looked up
// at x - 5, so an x of 120 is tried at 115. Linked channels thus share the horizontal limit but
// take the level from their own spectrum. Overlays without a reference, data or a snapped point
// stay unchanged.
void FilterEditor::moveLinkedLowLimits(int x)
{
    forEachLinkedTarget(
        [x](PassiveTargetCurve& overlay)
        {
            juce::Point<float> snapped;
            auto reference = overlay.getReference();
            if (!reference || !overlay.hasData() ||
                !overlay.snapToReference(static_cast<float>(x - 5), snapped))
                return;
            // The point is set before storing because storeBreakpoints takes no position: it works
            // from what the overlay already holds.
            overlay.setPoint(0, snapped);
            overlay.storeBreakpoints();
            overlay.rebuildBreakpoints(*reference);
        });
}

// Mirrors moveLinkedLowLimits for the last point, looked up at x + 5.
void FilterEditor::moveLinkedHighLimits(int x)
{
    forEachLinkedTarget(
        [x](PassiveTargetCurve& overlay)
        {
            juce::Point<float> snapped;
            auto reference = overlay.getReference();
            if (!reference || !overlay.hasData() ||
                !overlay.snapToReference(static_cast<float>(x + 5), snapped))
                return;
            overlay.setPoint(overlay.numPoints() - 1, snapped);
            overlay.storeBreakpoints();
            overlay.rebuildBreakpoints(*reference);
        });
}

// Gives every linked target the same position at the same index, without snapping to its
// reference. The index is not checked here, so it has to be one that the overlays share with the
// edited target.
void FilterEditor::moveLinkedBreakpoint(unsigned index, juce::Point<float> position)
{
    forEachLinkedTarget(
        [index, position](PassiveTargetCurve& overlay)
        {
            overlay.setPoint(static_cast<int>(index), position);
            overlay.storeBreakpoints();
        });
}

void FilterEditor::insertLinkedBreakpoint(juce::Point<float> position, int index)
{
    forEachLinkedTarget(
        [index, position](PassiveTargetCurve& overlay)
        {
            // Stored only when the overlay accepts the new point; a refused insertion leaves its
            // record alone.
            if (overlay.insertBreakpointAt(index, position))
                overlay.storeBreakpoints();
        });
}

void FilterEditor::removeLinkedBreakpoint(int index)
{
    forEachLinkedTarget(
        [index](PassiveTargetCurve& overlay)
        {
            // removeSelectedBreakpoint takes no index and acts on the selection, so the point has
            // to be selected first.
            overlay.selectedIndex = index;
            overlay.removeSelectedBreakpoint(false);
            overlay.storeBreakpoints();
        });
}

// Copies the own target's parameters to every linked overlay once an edit is finished. Without an
// own target nothing happens. The local pointer keeps the own curve alive during the walk, so
// capturing it by reference is enough.
void FilterEditor::targetCommitted()
{
    auto own = getTargetCurve();
    if (!own)
        return;
    forEachLinkedTarget(
        [&own](PassiveTargetCurve& overlay)
        {
            // The edit has been handed to the overlay already: it only follows the shared record.
            overlay.setParameters(own->getParameters());
            overlay.followReference(false);
        });
}
