/*
 * Connects one channel's measured and corrected curves to two charts and keeps those charts in
 * step with the rest of the page. providersChanged is the central path: it refreshes positions and
 * target, binds the curves of this strip and its linked strips, then picks a data state that
 * applyState turns into series states. channelAdded and channelRemoved create or drop the overlays
 * of a linked strip and rely on providersChanged to bind the data. User actions travel the other
 * way, from chart signals through the mirror methods to the strips the container lists. Chart work
 * waits for the first resized, which creates the charts.
 */
#include "view/components/filterdesign/Channel.h"

#include "model/OvrinFileManager.h"
#include "view/charts/ImpulseChart.h"
#include "view/components/filterdesign/ChannelButton.h"
#include "view/components/filterdesign/ChannelsContainer.h"
#include "view/components/filterdesign/FilterEditor.h"

namespace
{
// Returns a copy of the ids, so the loops that run over them hold no iterator into DataProxy's
// table while they call into the charts.
std::vector<unsigned> positionIds()
{
    std::vector<unsigned> ids;
    for (const auto& [id, curves] : ovrin::DataProxy::getInstance()->positions)
        ids.push_back(id);
    return ids;
}

/** The impulse chart's own series of a kind (the impulse chart has no filter or target). */
boost::shared_ptr<ChartSeries> impulseSeries(ImpulseChart& chart, int kind)
{
    switch (kind)
    {
    case chart::AVG_BEFORE:
        return chart.getSeries(chart.avgBeforeId);
    case chart::AVG_AFTER:
        return chart.getSeries(chart.avgAfterId);
    case chart::ALL_BEFORE:
        return chart.getSeries(chart.allBeforeId);
    case chart::ALL_AFTER:
        return chart.getSeries(chart.allAfterId);
    // FILTER and TARGET end here. The empty pointer is harmless because bindCurve and the set
    // helper in applyState both skip a missing series.
    default:
        return {};
    }
}

// A missing series counts as disabled. Rules that only test against State_kOff therefore still
// pass for it, and the set that follows finds no series and does nothing.
int stateOf(const boost::shared_ptr<ChartSeries>& series)
{
    return series ? series->getState() : (int)chart::State_kOffDisabled;
}

// The map goes from a linked channel number to a series id in the given chart. A channel without
// an overlay gives an empty pointer, so results can go straight to bindCurve.
boost::shared_ptr<ChartSeries> overlay(ChartBase& chart, const std::map<unsigned, unsigned>& map,
                                       unsigned channel)
{
    const auto found = map.find(channel);
    return found != map.end() ? chart.getSeries(found->second) : boost::shared_ptr<ChartSeries>();
}

// A null provider takes the curve away from the series. A missing series is ignored, which lets
// callers pass lookup results unchecked.
void bindCurve(const boost::shared_ptr<ChartSeries>& series, ovrin::CurveProvider* provider)
{
    if (series)
        series->setDataProvider(provider);
}

// Folds three cases into null: no entry for the position, an entry holding null, and a curve of
// size zero. Callers then need a single test before handing a curve to a chart.
ovrin::CurveProvider* withData(const DataProviderHolder::PositionTable& table, unsigned position)
{
    const auto found = table.find(position);
    return found != table.end() && found->second != nullptr && found->second->size() > 0 ? found->second
                                                                                         : nullptr;
}
} // namespace

// A new strip stands alone: it is unlinked and its targetChannel is its own number. Only the
// header button is made here. The three connections are scoped members, so their lambdas, which
// use this strip, are cut when it is destroyed.
Channel::Channel(const juce::String& channelName, unsigned channelNumber, bool noCorrection)
    : noEq(noCorrection)
{
    setName("Channel " + channelName);
    name = channelName;
    channel = channelNumber;
    targetChannel = channelNumber;
    linked = false;
    header = std::make_shared<ChannelButton>(channelName, noCorrection);
    clickConnection = header->clicked.connect([this](ChannelButton& b) { headerClicked(b); });
    pressConnection = header->pressed.connect([this](ChannelButton& b) { headerPressed(b); });
    detachConnection = header->detachRequested.connect(
        [this]
        {
            if (container == nullptr)
                return;
            // Container and number are copied to locals first, so the second call reads no member
            // of this strip, whatever detaching did to it or to its container pointer.
            auto* owner = container;
            const unsigned number = channel;
            owner->detachChannel(number);
            owner->rebuildHeaderButtons();
        });
}

Channel::~Channel()
{
    if (header != nullptr)
        header->release();
    // Cut before the charts go, so that a signal raised while a chart is being destroyed no longer
    // runs a lambda that uses this strip.
    chartConnections.clear();
    impulseChart.reset();
    spectrumChart.reset();
    linkedChannels.clear();
}

bool Channel::isSpectrumViewShown() const
{
    // View 0 is the spectrum chart's own; createCharts adds the impulse chart as the view after
    // it.
    return spectrumChart == nullptr || spectrumChart->getCurrentIndex() == 0;
}

void Channel::createCharts()
{
    chartsCreated = true;
    // The border is taken off on both sides: a width of 400 leaves 390. A strip narrower than 10
    // would give a negative size, so it is clamped to 0.
    const int w = juce::jmax(0, getWidth() - 2 * border), h = juce::jmax(0, getHeight() - 2 * border);

    spectrumChart = std::make_unique<FilterEditor>("Spectrum", noEq);
    auto& spectrum = *spectrumChart;
    chartConnections.emplace_back(
        spectrum.viewShown.connect([this](bool shown) { viewSwitched(channel, shown); }));
    chartConnections.emplace_back(spectrum.baseSeriesStateChanged.connect(
        [this](chart::BaseSeries kind, chart::State state) { mirrorControlState(kind, state); }));
    // The last argument tells mirrorZoom which kind of chart raised the step, so that it is
    // repeated on the same kind in the other strips.
    chartConnections.emplace_back(spectrum.zoomSignal.connect(
        [this](chart::SSystemRange range, chart::Action action, bool) { mirrorZoom(range, action, true); }));
    spectrum.channel = channel;
    spectrum.setBounds(border, border, w, h);
    spectrum.setUp();

    impulseChart = std::make_unique<ImpulseChart>("Impulse Response", noEq);
    auto& impulse = *impulseChart;
    chartConnections.emplace_back(impulse.viewChanged.connect([this](int) { viewSwitched(channel, false); }));
    chartConnections.emplace_back(impulse.controlStateChanged.connect([this](int kind, int state)
                                                                      { mirrorControlState(kind, state); }));
    chartConnections.emplace_back(impulse.zoomSignal.connect(
        [this](chart::SSystemRange range, chart::Action action, bool) { mirrorZoom(range, action, false); }));
    impulse.channel = channel;
    // Starts at 0, 0 without the border because the impulse chart lies inside the spectrum chart,
    // whose own bounds already include the offset.
    impulse.setBounds(0, 0, w, h);
    impulse.updateFromDocument();

    spectrum.addView(&impulse, false);
    addAndMakeVisible(spectrum);

    // Connected last, so a configuration change signalled during the set-up above is not forwarded
    // as if the user had made it.
    chartConnections.emplace_back(spectrum.configChanged.connect(
        [this]
        {
            // Listeners get a copy. One that applies the configuration back to this chart cannot
            // alter the object it is still reading.
            if (spectrumChart != nullptr)
                chartControlsChanged(chart::ChartControlsConfig(spectrumChart->config), true);
        }));
    chartConnections.emplace_back(impulse.configChanged.connect(
        [this]
        {
            if (impulseChart != nullptr)
                chartControlsChanged(chart::ChartControlsConfig(impulseChart->config), false);
        }));
}

void Channel::resized()
{
    if (!chartsCreated)
        createCharts();
    const int w = juce::jmax(0, getWidth() - 2 * border), h = juce::jmax(0, getHeight() - 2 * border);
    spectrumChart->setBounds(border, border, w, h);
    impulseChart->setBounds(0, 0, w, h);
}

void Channel::completePendingLayout()
{
    if (!needsLayout)
        return;
    // Cleared before the layout runs, so a request raised during resized is kept for the next
    // call.
    needsLayout = false;
    resized();
}

void Channel::itemDropped(const SourceDetails& details)
{
    dropped(SourceDetails(details));
}

void Channel::clearCurveBindings()
{
    if (!chartsCreated)
        return;
    auto& spectrum = *spectrumChart;
    auto& impulse = *impulseChart;
    for (const int kind : {chart::AVG_BEFORE, chart::AVG_AFTER, chart::FILTER, chart::TARGET})
        bindCurve(spectrum.getSeriesOfKind(kind), nullptr);
    bindCurve(impulseSeries(impulse, chart::AVG_BEFORE), nullptr);
    bindCurve(impulseSeries(impulse, chart::AVG_AFTER), nullptr);
    // Each linked strip has three bound overlays in the spectrum chart but two in the impulse
    // chart, which shows no filter.
    for (const auto& strip : linkedChannels)
    {
        bindCurve(overlay(spectrum, spectrum.linkedAverageBefore, strip->channel), nullptr);
        bindCurve(overlay(spectrum, spectrum.linkedAverageAfter, strip->channel), nullptr);
        bindCurve(overlay(spectrum, spectrum.linkedFilter, strip->channel), nullptr);
        bindCurve(overlay(impulse, impulse.linkedAverageBefore, strip->channel), nullptr);
        bindCurve(overlay(impulse, impulse.linkedAverageAfter, strip->channel), nullptr);
    }
}

// The order matters: positions first, then the target, then the averaged curves, the position
// curves and finally the state. The integer argument is ignored; each call rebinds everything.
void Channel::providersChanged(int)
{
    if (!chartsCreated)
        return;
    auto& spectrum = *spectrumChart;
    auto& impulse = *impulseChart;
    const auto positions = positionIds();
    const auto document = ovrin::OvrinFileManager::getInstance()->getDocument();

    spectrum.clearPositionCurves();
    spectrum.setSelectedPositions(positions);
    impulse.setSelectedPositions(positions);
    for (const auto& strip : linkedChannels)
    {
        spectrum.setLinkedSelectedPositions(positions, strip->channel);
        impulse.addPositionSeries(positions, strip->channel);
    }

    // The target comes before the averages. parametersChanged subscribes it to geometry updates of
    // its reference series, so the recomputation that follows the new averaged curve also rebuilds
    // the target's points.
    if (auto target = spectrum.getTargetCurve())
    {
        target->setParameters(targetParams());
        target->parametersChanged();
    }

    bindCurve(spectrum.getSeriesOfKind(chart::AVG_BEFORE), avgSpectrum.bound());
    bindCurve(spectrum.getSeriesOfKind(chart::AVG_AFTER), correctedSpectrum.bound());
    bindCurve(spectrum.getSeriesOfKind(chart::FILTER), filterResponse.bound());
    bindCurve(impulseSeries(impulse, chart::AVG_BEFORE), avgImpulse.bound());
    bindCurve(impulseSeries(impulse, chart::AVG_AFTER), correctedImpulse.bound());

    for (const auto& strip : linkedChannels)
    {
        const unsigned c = strip->channel;
        // The linked target is given this strip's own parameters, not those of the linked strip,
        // because a group shares its leader's target.
        if (auto target = spectrum.getLinkedTarget(c))
        {
            target->setParameters(targetParams());
            target->parametersChanged();
        }
        bindCurve(overlay(spectrum, spectrum.linkedAverageBefore, c), strip->avgSpectrum.bound());
        bindCurve(overlay(spectrum, spectrum.linkedAverageAfter, c), strip->correctedSpectrum.bound());
        bindCurve(overlay(spectrum, spectrum.linkedFilter, c), strip->filterResponse.bound());
        document->getChannelFilters(c);
        bindCurve(overlay(impulse, impulse.linkedAverageBefore, c), strip->avgImpulse.bound());
        bindCurve(overlay(impulse, impulse.linkedAverageAfter, c), strip->correctedImpulse.bound());
        for (const auto p : positions)
        {
            // The number before the curve selects the kind: 1 for the curve before correction, 2
            // for the corrected one. Both charts use the same numbering, here and in the loop for
            // the strip's own curves.
            if (auto* curve = withData(strip->positionSpectra, p))
                spectrum.setLinkedPositionData(p, c, 1, curve);
            if (auto* curve = withData(strip->positionCorrectedSpectra, p))
                spectrum.setLinkedPositionData(p, c, 2, curve);
            if (auto* curve = withData(strip->positionImpulses, p))
                impulse.setLinkedPositionData(p, c, 1, curve);
            if (auto* curve = withData(strip->positionCorrectedImpulses, p))
                impulse.setLinkedPositionData(p, c, 2, curve);
        }
    }

    for (const auto p : positions)
    {
        if (auto* curve = withData(positionSpectra, p))
            spectrum.setPositionData(p, 1, curve);
        if (auto* curve = withData(positionCorrectedSpectra, p))
            spectrum.setPositionData(p, 2, curve);
        if (auto* curve = withData(positionImpulses, p))
            impulse.setPositionData(p, 1, curve);
        if (auto* curve = withData(positionCorrectedImpulses, p))
            impulse.setPositionData(p, 2, curve);
    }

    // Only the averaged spectra decide the state, not the impulses. No average means
    // kNoMeasurement, even if a corrected curve exists; an average alone gives kMeasured, and both
    // together give kCorrected. This runs after the binding, so the rules act on series that
    // already have their curves.
    if (!avgSpectrum.hasData())
        transitionTo(kNoMeasurement);
    else if (correctedSpectrum.hasData())
        transitionTo(kCorrected);
    else
        transitionTo(kMeasured);

    // The axis ranges are fitted only when both averages are marked; otherwise the ranges now in
    // view stay.
    if (avgSpectrum.marked && avgImpulse.marked)
    {
        impulse.fitRanges();
        spectrum.fitRanges();
    }
    repaint();
}

// Runs one set of rules twice, once per chart, with a lookup function that hides how each chart
// finds its series. Without charts there is nothing to set and the state is simply accepted.
bool Channel::applyState(int newState)
{
    if (!chartsCreated)
        return true;
    auto& spectrum = *spectrumChart;
    auto& impulse = *impulseChart;
    // Series switched off by the user (state 0) stay off; the "hide" changes are skipped while
    // regrouping, so that linking never switches the averaged and all-position curves off.
    const auto rules = [this, newState](const auto& series, bool spectrumChart)
    {
        const auto set = [&](int kind, int state, bool notify)
        {
            if (auto s = series(kind))
                s->setState(state, notify);
        };
        const auto is = [&](int kind)
        {
            return stateOf(series(kind));
        };
        const auto hide = [&](int kind)
        {
            if (!regrouping)
                set(kind, chart::State_kOff, true);
        };
        // Inside these rules spectrumChart is the bool parameter, which hides the member of the
        // same name. It is true for the spectrum pass only.
        switch (newState)
        {
        case kNoMeasurement:
            for (const int kind : {chart::AVG_BEFORE, chart::AVG_AFTER, chart::FILTER, chart::TARGET,
                                   chart::ALL_BEFORE, chart::ALL_AFTER})
                if (spectrumChart || (kind != chart::FILTER && kind != chart::TARGET))
                    set(kind, chart::State_kOffDisabled, true);
            break;
        // The corrected curves and the filter are disabled whatever their state was. An averaged
        // curve left in State_kOffDisabled by kNoMeasurement is not State_kOff, so it goes to
        // State_kOn, whereas one the user switched off stays off. ALL_BEFORE moves from disabled
        // to State_kOff: available, but not shown.
        case kMeasured:
            set(chart::AVG_AFTER, chart::State_kOffDisabled, spectrumChart);
            if (spectrumChart)
                set(chart::FILTER, chart::State_kOffDisabled, true);
            set(chart::ALL_AFTER, chart::State_kOffDisabled, spectrumChart);
            if (is(chart::AVG_BEFORE) != chart::State_kOff)
                set(chart::AVG_BEFORE, chart::State_kOn, true);
            if (spectrumChart && is(chart::TARGET) != chart::State_kOff)
                set(chart::TARGET, chart::State_kOn, true);
            if (is(chart::ALL_BEFORE) != chart::State_kOff)
                hide(chart::ALL_BEFORE);
            break;
        case kCorrected:
        {
            // Stricter than the plain test against State_kOff, as it also rejects disabled series.
            // The rules for the corrected curves and the filter therefore leave a disabled series
            // alone, while those for the averaged curve before correction and the target act on
            // it.
            const auto visibleOrFixed = [&](int kind)
            {
                const int s = is(kind);
                return s != chart::State_kOff && s != chart::State_kOffDisabled;
            };
            if (is(chart::AVG_BEFORE) != chart::State_kOff)
                hide(chart::AVG_BEFORE);
            if (spectrumChart && is(chart::TARGET) != chart::State_kOff)
                set(chart::TARGET, chart::State_kOn, true);
            if (visibleOrFixed(chart::AVG_AFTER))
                set(chart::AVG_AFTER, chart::State_kOn, true);
            if (spectrumChart && visibleOrFixed(chart::FILTER))
                set(chart::FILTER, chart::State_kOn, true);
            if (is(chart::ALL_BEFORE) != chart::State_kOff)
                hide(chart::ALL_BEFORE);
            if (visibleOrFixed(chart::ALL_AFTER))
                hide(chart::ALL_AFTER);
            break;
        }
        default:
            break;
        }
    };
    rules([&spectrum](int kind) { return spectrum.getSeriesOfKind(kind); }, true);
    // The impulse pass skips filter and target. In kMeasured it also disables the corrected curves
    // without notifying, since the notify argument there is the pass flag.
    rules([&impulse](int kind) { return impulseSeries(impulse, kind); }, false);
    return true;
}

void Channel::channelsChanged()
{
    if (header == nullptr)
        return;
    // Derived from the list each time, so the mark disappears when the last linked strip leaves.
    header->grouped = !linkedChannels.empty();
    header->repaint();
}

void Channel::channelAdded(const std::shared_ptr<Channel>& strip)
{
    if (strip == nullptr)
        return;
    // The parameter is a reference into the caller's storage. This copy keeps the strip alive to
    // the end, even if the calls below change the entry it came from.
    const auto l = strip;
    // Both flags are reset only at the end of the method. A return added in between would leave
    // both strips unable to hide series.
    l->regrouping = regrouping = true;
    if (chartsCreated)
    {
        auto& spectrum = *spectrumChart;
        juce::Point<float> lowAnchor, highAnchor;
        unsigned targetSeriesChannel = l->channel;
        boost::shared_ptr<TargetCurve> ownTarget;
        if (l->spectrumChart != nullptr)
            ownTarget = l->spectrumChart->getTargetCurve();
        // The strip's own target supplies the starting limits of its passive copy in this chart;
        // channelRemoved hands them back the same way. A strip without charts has no target curve,
        // so its channel number is used and no anchors are copied.
        if (ownTarget)
        {
            lowAnchor = ownTarget->lowAnchor;
            highAnchor = ownTarget->highAnchor;
            targetSeriesChannel = ownTarget->channel;
        }
        // Each overlay is registered under the linked strip's channel number, the key that overlay
        // looks up later. The curves themselves are bound by providersChanged.
        spectrum.addLinkedAverageBefore(
            boost::shared_ptr<FrequencyResponse>(new FrequencyResponse("Avg. Spectrum (before)", 10, 2.0f)),
            l->channel);
        spectrum.addLinkedAverageAfter(
            boost::shared_ptr<FrequencyResponse>(new FrequencyResponse("Avg. Spectrum (after)", 5, 2.0f)),
            l->channel);
        spectrum.addLinkedFilter(
            boost::shared_ptr<FrequencyResponse>(new FrequencyResponse("Filter", 4, 1.5f)), l->channel);
        boost::shared_ptr<PassiveTargetCurve> passive(new PassiveTargetCurve());
        passive->channel = targetSeriesChannel;
        spectrum.addLinkedTarget(passive, l->channel);
        impulseChart->addAverageBeforeSeries(
            boost::shared_ptr<ImpulseResponse>(new ImpulseResponse("Avg. Imp. Response (before)", 10, 1.5f)),
            l->channel);
        impulseChart->addAverageAfterSeries(
            boost::shared_ptr<ImpulseResponse>(new ImpulseResponse("Avg. Imp. Response (after)", 5, 1.5f)),
            l->channel);
        if (auto added = spectrum.getLinkedTarget(l->channel); added && ownTarget)
        {
            added->lowAnchor = lowAnchor;
            added->highAnchor = highAnchor;
        }
    }
    if (header != nullptr)
        header->addLinkedStrip(l);
    // With no position spectra there is nothing to bind yet, and the new overlays get their curves
    // at the next providersChanged.
    if (!positionSpectra.empty())
        providersChanged(0);
    l->regrouping = regrouping = false;
}

// Undoes channelAdded and sets the strip up to stand alone: it takes over the anchors, the target
// record, the chart configuration and the bounds of the group it leaves, and then rebinds its own
// curves.
void Channel::channelRemoved(const std::shared_ptr<Channel>& strip)
{
    if (strip == nullptr)
        return;
    const auto l = strip;
    l->regrouping = regrouping = true;
    const auto positions = positionIds();
    juce::Point<float> lowAnchor, highAnchor;
    bool anchorsKept = false;
    if (chartsCreated)
    {
        auto& spectrum = *spectrumChart;
        // The anchors are read now because the passive curve is removed just below. anchorsKept
        // tells real values from the default points, so that a strip's own anchors are not
        // overwritten with 0, 0.
        if (auto passive = spectrum.getLinkedTarget(l->channel))
        {
            lowAnchor = passive->lowAnchor;
            highAnchor = passive->highAnchor;
            anchorsKept = true;
        }
        spectrum.removeLinkedTarget(l->channel);
        spectrum.removeLinkedAverageBefore(l->channel);
        spectrum.removeLinkedFilter(l->channel);
        spectrum.removeLinkedAverageAfter(l->channel);
        impulseChart->removeAverageBeforeSeries(l->channel);
        impulseChart->removeAverageAfterSeries(l->channel);
        spectrum.removeLinkedPositionCurves(positions, l->channel);
        impulseChart->removePositionSeries(positions, l->channel);
        spectrum.forgetLinkedPositions(l->channel);
        impulseChart->removeGroup(l->channel);
    }
    if (header != nullptr)
        header->removeLinkedStrip(*l);
    boost::shared_ptr<TargetCurve> ownTarget;
    if (l->spectrumChart != nullptr)
        ownTarget = l->spectrumChart->getTargetCurve();
    if (ownTarget && anchorsKept)
    {
        ownTarget->lowAnchor = lowAnchor;
        ownTarget->highAnchor = highAnchor;
    }
    // The leaving strip receives a copy of the group's target, so it goes on with the curve it
    // showed as a member and later edits stay separate. If the leader has no entry, the strip's
    // record is left alone.
    if (const auto* groupTarget = ovrin::DataProxy::getInstance()->findEntry(channel))
        ovrin::DataProxy::getInstance()->setChannelTarget(l->channel,
                                                          ovrintoolbox::targetParamS(groupTarget->target));
    l->targetChannel = l->channel;
    if (chartsCreated && l->chartsCreated)
    {
        l->applyChartConfig(spectrumChart->config, true);
        l->applyChartConfig(impulseChart->config, false);
    }
    if (!positionSpectra.empty())
    {
        l->providersChanged(0);
        // The reference has its curve again after the providersChanged above, so the points are
        // rebuilt at once instead of at the reference's next geometry update. The knobs are laid
        // out after that, from the new points.
        if (ownTarget)
        {
            if (auto reference = ownTarget->getReference())
                ownTarget->rebuildBreakpoints(*reference);
            ownTarget->curveChanged();
            ownTarget->layoutKnobs();
            ownTarget->invalidate();
        }
        providersChanged(0);
    }
    l->setBounds(getBounds());
    // Called explicitly because JUCE's setBounds calls resized only when the size changes.
    l->resized();
    l->regrouping = regrouping = false;
}

void Channel::applyChartConfig(const chart::ChartControlsConfig& config, bool spectrum)
{
    if (!chartsCreated)
        return;
    const auto selected = container != nullptr ? container->getSelectedStrip() : nullptr;
    // Only the strip selected in the container is not a follower. With channel 2 selected, strip 2
    // passes false and the others true; with no container or no selection, each strip counts as a
    // follower.
    const bool follower = !(selected != nullptr && selected->channel == channel);
    if (spectrum)
    {
        spectrumChart->applyConfig(config, follower);
        for (const auto& strip : linkedChannels)
            spectrumChart->applyConfigToLinked(config, strip->channel);
        // Switches towards the impulse view only; a configuration without IMPULSE_VIEW leaves the
        // current view. Testing the view first keeps a repeated call from toggling back to the
        // spectrum.
        if (config.IMPULSE_VIEW && isSpectrumViewShown())
        {
            if (spectrumChart->getWidth() < 1 || spectrumChart->getHeight() < 1)
                needsLayout = true;
            spectrumChart->toggle();
        }
        return;
    }
    impulseChart->applyConfig(config, follower);
    // The order is fixed: state before correction first, state after correction second.
    const chart::State states[2] = {(chart::State)config.AVG_BEFORE, (chart::State)config.AVG_AFTER};
    for (const auto& strip : linkedChannels)
        impulseChart->setLinkedAverageStates(states, strip->channel);
}

// Walks all groups, linked strips included, so a strip that later leaves its group already has the
// same series states. Strips without charts are passed over.
void Channel::mirrorControlState(int kind, int state)
{
    if (container == nullptr)
        return;
    const auto s = (chart::State)state;
    const int groupCount = container->getNumGroups();
    for (int g = 0; g < groupCount; ++g)
    {
        const auto members = container->getGroupChannels((unsigned)g); // a copy: mirroring never regroups
        for (const auto& strip : members)
        {
            if (strip == nullptr || !strip->chartsCreated)
                continue;
            if (strip->channel == channel)
            {
                // The chart that is not showing follows the one the user changed.
                if (strip->isSpectrumViewShown())
                    strip->impulseChart->applyControlState(kind, s);
                else
                    strip->spectrumChart->applyControlState(kind, s);
                continue;
            }
            // In other strips both charts take the change, whichever view they show.
            strip->spectrumChart->applyControlState(kind, s);
            strip->impulseChart->applyControlState(kind, s);
        }
    }
}

void Channel::mirrorZoom(chart::SSystemRange range, chart::Action action, bool spectrum)
{
    if (container == nullptr)
        return;
    const int groupCount = container->getNumGroups();
    for (int g = 0; g < groupCount; ++g)
    {
        const auto members = container->getGroupChannels((unsigned)g);
        for (const auto& strip : members)
        {
            // Linked strips are skipped, unlike in mirrorControlState, because their curves appear
            // as overlays in the leader's charts, which take the zoom step themselves.
            if (strip == nullptr || strip.get() == this || strip->linked || !strip->chartsCreated)
                continue;
            // The step goes to the same kind of chart, since a frequency range means nothing on
            // the axes of an impulse response.
            CartesianChart& other = spectrum ? static_cast<CartesianChart&>(*strip->spectrumChart)
                                             : static_cast<CartesianChart&>(*strip->impulseChart);
            // Any other action changes no range here and only leads to the repaint.
            if (action == chart::Action_kZoomIn)
                other.zoomIn(range, true);
            else if (action == chart::Action_kZoomBack)
                other.zoomBack(true);
            other.repaint();
        }
    }
}
