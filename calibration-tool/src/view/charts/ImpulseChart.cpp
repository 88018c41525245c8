/*
 * Runs the chart of impulse responses: average curves, a pair of "All" curves and before/after
 * pairs for further positions, for the chart's own channel and for linked ones.
 * updateFromDocument() has to come first, because it creates the four main series whose ids the
 * bindings use. Callers then choose positions, which creates or removes series, and hand over data
 * providers that reach the position curves through giveData(). The "All" series act as masters, so
 * switching one switches the position curves too. Changes made at the main series flow into config
 * and out through configChanged, while applyControlState() and applyConfig() set states without
 * notification.
 */
#include "view/charts/ImpulseChart.h"

#include "model/OvrinFileManager.h"
#include "model/proxy/DataProxy.h"
#include "utils/assets/ResourceManager.h"
#include "utils/features/FeatureHolder.h"
#include "utils/features/FeatureKeys.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"
#include "view/charts/ChannelColourPalette.h"

#include <algorithm>

namespace
{
constexpr float kLineWidth = 1.5f;
// Indices into the channel palette, not colours; the largest, 20, needs a palette of at least 21
// entries.
constexpr int kAvgBeforeColour = 3, kAvgAfterColour = 17, kPositionBeforeColour = 20,
              kPositionAfterColour = 5;
// The gaps of 100 leave room for linked averages, which take the layer of the main average plus 1.
constexpr int kAllBeforeLayer = 400, kAllAfterLayer = 300, kAvgBeforeLayer = 200, kAvgAfterLayer = 100;
} // namespace

ImpulseChart::ImpulseChart(const juce::String& chartName, bool noCorrection)
    : CartesianChart(chartName), noEq(noCorrection)
{
    colours = channelColourPalette();
    chartKind = chart::kImpulseChart;
    const auto iconImage = ResourceManager::getInstance()->getImage("assets/img/impulse-icon.png");
    icon = iconImage;
    setSnapshot(iconImage);
    CartesianCoordinateSystem::setXAxisLabel(coordinateSystem, "Time, ms");
    CartesianCoordinateSystem::setYAxisLabel(coordinateSystem, "");
}

ImpulseChart::~ImpulseChart()
{
    // Series are held by shared pointers and can outlive this object's members; their
    // notifications capture this, so they are cut before anything is destroyed.
    for (auto& connection : stateConnections)
        connection.disconnect();
    viewChanged.disconnect_all_slots();
    controlStateChanged.disconnect_all_slots();
    configChanged.disconnect_all_slots();
}

boost::shared_ptr<ImpulseResponse> ImpulseChart::makeSeries(const juce::String& seriesName, int control,
                                                            int colourIndex)
{
    boost::shared_ptr<ImpulseResponse> made(new ImpulseResponse(seriesName, control, kLineWidth));
    made->lineColour = colours[static_cast<size_t>(colourIndex)];
    made->setColour(made->lineColour);
    return made;
}

void ImpulseChart::updateFromDocument()
{
    const auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
    const bool subwoofer = document != nullptr && document->isSubwoofer(channel);

    xRangeSet = yRangeSet = false;
    currentRange = {chart::kNoValue, chart::kNoValue, chart::kNoValue, chart::kNoValue};
    auto& settings = SettingsManager::userSettings();
    const auto minX =
        static_cast<float>(settings.getDoubleValue(settingkeys::timeDisplayMinXTimeMilliseconds, 0.0));
    const auto maxX =
        subwoofer
            ? static_cast<float>(
                  settings.getDoubleValue(settingkeys::timeDisplaySubwooferMaxXTimeMilliseconds, 100.0))
            : static_cast<float>(settings.getDoubleValue(settingkeys::timeDisplayMaxXTimeMilliseconds, 40.0));
    settingsMinY =
        static_cast<float>(settings.getDoubleValue(settingkeys::timeDisplayMinYLinearAmplitude, -0.5));
    settingsMaxY =
        static_cast<float>(settings.getDoubleValue(settingkeys::timeDisplayMaxYLinearAmplitude, 0.5));
    // Settings hold milliseconds while the range is in seconds: the default 40 becomes 0.04.
    setXRange(minX / 1000.0f, maxX / 1000.0f);

    const auto mainSeries =
        [this](const juce::String& seriesName, int control, int colourIndex, bool hiddenByDefault)
    {
        auto made = makeSeries(seriesName, control, colourIndex);
        // Without this the series would come on with its first provider, since the initial default
        // state is not 0.
        if (hiddenByDefault)
            made->setDefaultState(chart::State_kOff);
        stateConnections.push_back(made->stateNotification.connect(
            [this](unsigned seriesId, chart::State state) { onSeriesStateChanged(seriesId, state); }));
        return made;
    };
    auto allBefore = mainSeries("All (before)", 9, kPositionBeforeColour, true);
    auto allAfter = mainSeries("All (after)", 4, kPositionAfterColour, true);
    if (static_cast<bool>(FeatureHolder::get(juce::Identifier(featurekey::filterDesignChartsFlag), false)) ||
        noEq)
    {
        // Suppressed series stay hidden whatever state is requested, but they are still added
        // below and get ids, which the bindings and the position map rely on.
        allBefore->suppress();
        allAfter->suppress();
    }
    allBeforeId = addSeries(allBefore, channel, kAllBeforeLayer);
    allAfterId = addSeries(allAfter, channel, kAllAfterLayer);
    for (auto& [master, id] : {std::make_pair(allBefore, allBeforeId), std::make_pair(allAfter, allAfterId)})
    {
        // The group is the master's own id and is known only after addSeries(). addPositionPair()
        // gives its followers the same id as target. The pairs are copies, yet their pointers
        // reach the added series.
        master->bindingMaster = true;
        master->bindingGroup = static_cast<int>(id);
    }

    auto avgBefore = mainSeries("Avg.Imp.Resp. (before)", 10, kAvgBeforeColour, false);
    auto avgAfter = mainSeries("Avg.Imp.Resp. (after)", 5, kAvgAfterColour, false);
    if (noEq)
        avgAfter->suppress();
    avgBeforeId = addSeries(avgBefore, channel, kAvgBeforeLayer);
    avgAfterId = addSeries(avgAfter, channel, kAvgAfterLayer);
    for (auto& [master, id] : {std::make_pair(avgBefore, avgBeforeId), std::make_pair(avgAfter, avgAfterId)})
    {
        master->bindingMaster = true;
        master->bindingGroup = static_cast<int>(id);
    }

    // The Y range is taken from the amplitude settings at once, so that curves arriving later are
    // drawn over a grid instead of a blank chart.
    ensureYRange();

    // A sorted copy: the smallest id comes first and so receives the main "All" pair when that is
    // free.
    auto ids = ovrin::DataProxy::getInstance()->measurementIds;
    std::sort(ids.begin(), ids.end());
    setSelectedPositions(std::vector<unsigned>(ids.begin(), ids.end()));
}

void ImpulseChart::ensureYRange()
{
    if (!yRangeSet)
        setYRange(settingsMinY, settingsMaxY);
}

// Returns the ids in the order before, after, which setPositionData() relies on when it indexes
// with kind - 1. The series follow the "All" masters, so those must exist; for a linked channel
// too, the masters are the ones of this chart.
std::vector<unsigned> ImpulseChart::addPositionPair(const unsigned& registerChannel)
{
    auto before = makeSeries("All (before)", 8, kPositionBeforeColour);
    auto after = makeSeries("All (after)", 3, kPositionAfterColour);
    before->setDefaultState(chart::State_kOff);
    after->setDefaultState(chart::State_kOff);
    before->bindable = after->bindable = true;
    before->bindingTarget = static_cast<int>(allBeforeId);
    after->bindingTarget = static_cast<int>(allAfterId);
    return {addSeries(before, registerChannel, kAllBeforeLayer),
            addSeries(after, registerChannel, kAllAfterLayer)};
}

// Moves the chart to a new set of positions while the main "All" pair stays alive. Example: 1 and
// 2 are shown, 1 holds the main pair and the new list is 2, 3. The first loop removes the pair of
// 2, the second takes the main pair from 1 and clears its data, and the third gives that pair to 2
// and creates a new one for 3.
void ImpulseChart::setSelectedPositions(const std::vector<unsigned>& positions)
{
    const std::vector<unsigned> allPair{allBeforeId, allAfterId};
    for (const auto previous : selectedPositions)
    {
        const auto entry = positionSeries.find(previous);
        // The entry of the main "All" pair stays whatever its position: its series are the masters
        // of every position's curves.
        if (entry == positionSeries.end() || entry->second == allPair)
            continue;
        for (const auto seriesId : entry->second)
            removeSeries(seriesId);
        positionSeries.erase(entry);
    }
    for (auto entry = positionSeries.begin(); entry != positionSeries.end(); ++entry)
    {
        if (entry->second != allPair ||
            std::find(positions.begin(), positions.end(), entry->first) != positions.end())
            continue;
        // Its position is no longer shown: the pair is handed to the first new position below.
        setPositionData(entry->first, 1, nullptr);
        setPositionData(entry->first, 2, nullptr);
        // Erased only after the data is cleared, as setPositionData() finds the series through
        // this entry. The iterator is invalid from here on, hence the break.
        positionSeries.erase(entry);
        allSeriesTaken = false;
        break;
    }
    for (const auto position : positions)
    {
        if (positionSeries.count(position) != 0)
        {
            setPositionData(position, 1, nullptr);
            setPositionData(position, 2, nullptr);
        }
        else if (!allSeriesTaken)
        {
            positionSeries[position] = allPair;
            allSeriesTaken = true;
        }
        else
        {
            positionSeries[position] = addPositionPair(channel);
        }
    }
    selectedPositions = positions;
}

void ImpulseChart::giveData(const boost::shared_ptr<ChartSeries>& target,
                            ovrin::IDataProvider<float>* provider, int kind)
{
    if (!target)
        return;
    target->setDataProvider(provider);
    // setDataProvider() may already have picked a state from the default. The stored state of the
    // matching "All" control replaces it, so curves arriving later agree with that control;
    // State_kOffDisabled leaves the picked state alone.
    const auto state = kind == 1 ? config.ALL_BEFORE : config.ALL_AFTER;
    if (state != chart::State_kOffDisabled)
        target->setState(state, false);
    if (provider != nullptr)
        ensureYRange();
}

void ImpulseChart::setPositionData(const unsigned& position, const int& kind,
                                   ovrin::IDataProvider<float>* provider)
{
    const auto entry = positionSeries.find(position);
    if (entry == positionSeries.end() || (kind != 1 && kind != 2))
        return;
    auto target = getSeries(entry->second[static_cast<size_t>(kind - 1)]);
    // 0 means not set in ChartSeries::hitTest(), so position 0 reports 1 and position 4 reports 5.
    if (target)
        target->setMainHitIndex(static_cast<int>(position) + 1);
    giveData(target, provider, kind);
}

// Looks in the map of one linked channel and, unlike setPositionData(), leaves the hit index
// alone.
void ImpulseChart::setLinkedPositionData(unsigned position, unsigned linkedChannel, const int& kind,
                                         ovrin::IDataProvider<float>* provider)
{
    const auto group = linkedPositionSeries.find(linkedChannel);
    if (group == linkedPositionSeries.end() || (kind != 1 && kind != 2))
        return;
    const auto entry = group->second.find(position);
    if (entry == group->second.end())
        return;
    giveData(getSeries(entry->second[static_cast<size_t>(kind - 1)]), provider, kind);
}

void ImpulseChart::onSeriesStateChanged(const unsigned& seriesId, const chart::State& state)
{
    int kind = chart::NONE;
    if (seriesId == avgBeforeId)
        kind = chart::AVG_BEFORE;
    else if (seriesId == avgAfterId)
        kind = chart::AVG_AFTER;
    else if (seriesId == allBeforeId)
        kind = chart::ALL_BEFORE;
    else if (seriesId == allAfterId)
        kind = chart::ALL_AFTER;
    // Comes before the signal, so that its listeners find config up to date. The series has stored
    // its new state by now, and its followers are already switched.
    storeConfig();
    controlStateChanged(kind, state);
}

// Takes a state from outside. The series is set without notification, so onSeriesStateChanged()
// does not run and the change is not sent back out. FILTER, TARGET and NONE are ignored.
void ImpulseChart::applyControlState(int kind, const chart::State& state)
{
    unsigned seriesId = 0;
    switch (kind)
    {
    case chart::AVG_BEFORE:
        config.AVG_BEFORE = state;
        seriesId = avgBeforeId;
        break;
    case chart::AVG_AFTER:
        config.AVG_AFTER = state;
        seriesId = avgAfterId;
        break;
    case chart::ALL_BEFORE:
        config.ALL_BEFORE = state;
        seriesId = allBeforeId;
        break;
    case chart::ALL_AFTER:
        config.ALL_AFTER = state;
        seriesId = allAfterId;
        break;
    default:
        return;
    }
    if (auto target = getSeries(seriesId))
        target->setState(state, false);
}

void ImpulseChart::storeConfig()
{
    const auto stateOf = [this](unsigned seriesId)
    {
        auto found = getSeries(seriesId);
        return found ? found->getState() : static_cast<int>(chart::State_kOffDisabled);
    };
    config.AVG_BEFORE = stateOf(avgBeforeId);
    // With noEq these three series are suppressed and their stored states no longer follow
    // requests, so a fixed on is recorded for them.
    if (noEq)
        config.AVG_AFTER = config.ALL_BEFORE = config.ALL_AFTER = chart::State_kOn;
    else
    {
        config.AVG_AFTER = stateOf(avgAfterId);
        config.ALL_BEFORE = stateOf(allBeforeId);
        config.ALL_AFTER = stateOf(allAfterId);
    }
    configChanged();
}

void ImpulseChart::applyConfig(const chart::ChartControlsConfig& record, bool quiet)
{
    config = record;
    const std::pair<unsigned, int> states[] = {{avgBeforeId, record.AVG_BEFORE},
                                               {avgAfterId, record.AVG_AFTER},
                                               {allBeforeId, record.ALL_BEFORE},
                                               {allAfterId, record.ALL_AFTER}};
    // Set without notification, so storeConfig() does not run between two series and write
    // half-applied states over the record.
    for (const auto& [seriesId, state] : states)
        if (auto target = getSeries(seriesId))
            target->setState(state, false);
    restoreZoom(record.zoomHistory, quiet);
}

// states[0] goes to the before curve and states[1] to the after curve, so the array needs both
// elements. A channel without linked curves is skipped.
void ImpulseChart::setLinkedAverageStates(const chart::State states[2], const unsigned& linkedChannel)
{
    if (const auto found = linkedAverageBefore.find(linkedChannel); found != linkedAverageBefore.end())
        if (auto target = getSeries(found->second))
            target->setState(states[0], false);
    if (const auto found = linkedAverageAfter.find(linkedChannel); found != linkedAverageAfter.end())
        if (auto target = getSeries(found->second))
            target->setState(states[1], false);
}

void ImpulseChart::addAverageBeforeSeries(const boost::shared_ptr<ImpulseResponse>& newSeries,
                                          const unsigned& linkedChannel)
{
    newSeries->bindable = true;
    newSeries->bindingMaster = false;
    newSeries->bindingTarget = static_cast<int>(avgBeforeId);
    newSeries->lineColour = colours[kAvgBeforeColour];
    newSeries->setColour(newSeries->lineColour);
    auto main = getSeries(avgBeforeId);
    // Gives layer 201 beside a main average on 200. Only one id is kept per channel, so an earlier
    // curve of that channel has to be removed first.
    linkedAverageBefore[linkedChannel] =
        addSeries(newSeries, linkedChannel, (main ? main->layer : kAvgBeforeLayer) + 1);
}

void ImpulseChart::addAverageAfterSeries(const boost::shared_ptr<ImpulseResponse>& newSeries,
                                         const unsigned& linkedChannel)
{
    newSeries->bindable = true;
    newSeries->bindingMaster = false;
    newSeries->bindingTarget = static_cast<int>(avgAfterId);
    newSeries->lineColour = colours[kAvgAfterColour];
    newSeries->setColour(newSeries->lineColour);
    auto main = getSeries(avgAfterId);
    linkedAverageAfter[linkedChannel] =
        addSeries(newSeries, linkedChannel, (main ? main->layer : kAvgAfterLayer) + 1);
}

void ImpulseChart::removeAverageBeforeSeries(unsigned linkedChannel)
{
    if (const auto found = linkedAverageBefore.find(linkedChannel); found != linkedAverageBefore.end())
    {
        removeSeries(found->second);
        linkedAverageBefore.erase(found);
    }
}

void ImpulseChart::removeAverageAfterSeries(unsigned linkedChannel)
{
    if (const auto found = linkedAverageAfter.find(linkedChannel); found != linkedAverageAfter.end())
    {
        removeSeries(found->second);
        linkedAverageAfter.erase(found);
    }
}

void ImpulseChart::addPositionSeries(const std::vector<unsigned>& positions, const unsigned& linkedChannel)
{
    if (const auto shown = linkedPositions.find(linkedChannel);
        shown != linkedPositions.end() && !shown->second.empty())
    {
        // The channel's old pairs go first, even for positions in the new list: with 1 and 2 shown
        // and 2, 3 requested, both old pairs are removed and two new ones are made.
        const auto previous = shown->second;
        removePositionSeries(previous, linkedChannel);
    }
    auto& group = linkedPositionSeries[linkedChannel];
    for (const auto position : positions)
    {
        if (group.count(position) != 0)
        {
            setPositionData(position, 1, nullptr);
            setPositionData(position, 2, nullptr);
        }
        else
        {
            group[position] = addPositionPair(linkedChannel);
        }
    }
    linkedPositions[linkedChannel] = positions;
}

void ImpulseChart::removePositionSeries(const std::vector<unsigned>& positions, const unsigned& linkedChannel)
{
    const auto group = linkedPositionSeries.find(linkedChannel);
    if (group == linkedPositionSeries.end())
        return;
    for (const auto position : positions)
    {
        const auto entry = group->second.find(position);
        if (entry == group->second.end())
            continue;
        for (const auto seriesId : entry->second)
            removeSeries(seriesId);
        // The channel's group stays in the map even when its last position goes; removeGroup()
        // drops it.
        group->second.erase(entry);
    }
}

// Forgets only the ids. removePositionSeries() needs them to take the series off the chart, so it
// has to run before.
void ImpulseChart::removeGroup(unsigned linkedChannel)
{
    linkedPositionSeries.erase(linkedChannel);
}

void ImpulseChart::fitRanges()
{
    const auto b = getDataBounds();
    // The larger swing on either side sets a range centred on 0 with a 10 % margin: a minimum of
    // -0.5 and a maximum of 0.3 give -0.55 to 0.55.
    const auto m = std::max(b.maxY, -b.minY);
    setYRange(-1.1f * m, 1.1f * m);
    if (!xRangeSet)
        setXRange(b.minX, b.maxX);
    storeConfig();
}

void ImpulseChart::storeZoom(const chart::SSystemRange& range)
{
    // The record gets the history with the current range as its last entry; history itself is not
    // changed.
    config.zoomHistory = history;
    config.zoomHistory.push_back(range);
    configChanged();
}

void ImpulseChart::zoomChanged(chart::SSystemRange range, chart::Action action, bool)
{
    zoomSignal(range, action, false);
    storeZoom(range);
}

// Records the range without raising zoomSignal; configChanged still fires through storeZoom().
void ImpulseChart::zoomChangedQuietly(chart::SSystemRange range, chart::Action, bool)
{
    storeZoom(range);
}

void ImpulseChart::showView(int width, int height, bool refresh)
{
    CartesianChart::showView(width, height, refresh);
    viewChanged(0);
    if (controls && controls->zoomControls)
        controls->zoomControls->repaint();
    // Goes into the record without raising configChanged here; listeners see it with the next
    // stored change.
    config.IMPULSE_VIEW = true;
    if (auto main = getSeries(avgBeforeId))
        main->repaint();
}

void ImpulseChart::switchView(juce::Component* other, int width, int height, bool refresh)
{
    CartesianChart::switchView(other, width, height, refresh);
    config.IMPULSE_VIEW = false;
}
