#include "view/components/filterdesign/Channel.h"

#include "model/OvrinFileManager.h"
#include "view/charts/ImpulseChart.h"
#include "view/components/filterdesign/ChannelButton.h"
#include "view/components/filterdesign/ChannelsContainer.h"

namespace
{
std::vector<unsigned> positionIds()
{
    const auto& positions = ovrin::DataProxy::getInstance()->positions;
    std::vector<unsigned> ids;
    for (const auto& [id, curves] : positions)
        ids.push_back(id);
    return ids;
}

/** The state of the impulse chart's own series of a kind; 3 (no data) when there is none. */
int seriesState(ImpulseChart& chart, int kind)
{
    unsigned id = 0;
    switch (kind)
    {
    case chart::AVG_BEFORE:
        id = chart.avgBeforeId;
        break;
    case chart::AVG_AFTER:
        id = chart.avgAfterId;
        break;
    case chart::ALL_BEFORE:
        id = chart.allBeforeId;
        break;
    case chart::ALL_AFTER:
        id = chart.allAfterId;
        break;
    default:
        return chart::State_kOffDisabled;
    }
    auto series = chart.getSeries(id);
    return series ? series->getState() : (int)chart::State_kOffDisabled;
}

void setSeriesState(ImpulseChart& chart, int kind, int state, bool notify)
{
    unsigned id = 0;
    switch (kind)
    {
    case chart::AVG_BEFORE:
        id = chart.avgBeforeId;
        break;
    case chart::AVG_AFTER:
        id = chart.avgAfterId;
        break;
    case chart::ALL_BEFORE:
        id = chart.allBeforeId;
        break;
    case chart::ALL_AFTER:
        id = chart.allAfterId;
        break;
    default:
        return;
    }
    if (auto series = chart.getSeries(id))
        series->setState(state, notify);
}
} // namespace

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
    chartConnections.clear();
    impulseChart.reset();
    linkedChannels.clear();
}

void Channel::createCharts()
{
    chartsCreated = true;
    impulseChart = std::make_unique<ImpulseChart>("Impulse Response", noEq);
    auto& chartRef = *impulseChart;
    chartRef.channel = channel;
    chartConnections.emplace_back(
        chartRef.viewChanged.connect([this](int) { viewSwitched(channel, false); }));
    chartConnections.emplace_back(chartRef.controlStateChanged.connect([this](int kind, int state)
                                                                       { mirrorControlState(kind, state); }));
    chartConnections.emplace_back(chartRef.zoomSignal.connect(
        [this](chart::SSystemRange range, chart::Action action, bool) { mirrorZoom(range, action, false); }));
    chartConnections.emplace_back(chartRef.configChanged.connect(
        [this]
        {
            if (impulseChart != nullptr)
                chartControlsChanged(chart::ChartControlsConfig(impulseChart->config), false);
        }));
    chartRef.setBounds(border, border, juce::jmax(0, getWidth() - 2 * border),
                       juce::jmax(0, getHeight() - 2 * border));
    chartRef.updateFromDocument();
    addAndMakeVisible(chartRef);
}

void Channel::resized()
{
    if (!chartsCreated)
        createCharts();
    if (impulseChart != nullptr)
        impulseChart->setBounds(border, border, juce::jmax(0, getWidth() - 2 * border),
                                juce::jmax(0, getHeight() - 2 * border));
}

void Channel::completePendingLayout()
{
    if (!needsLayout)
        return;
    needsLayout = false;
    resized();
}

void Channel::itemDropped(const SourceDetails& details)
{
    dropped(details);
}

void Channel::clearCurveBindings()
{
    if (impulseChart == nullptr)
        return;
    for (const auto id : {impulseChart->avgBeforeId, impulseChart->avgAfterId})
        if (auto series = impulseChart->getSeries(id))
            series->setDataProvider(nullptr);
    for (const auto& strip : linkedChannels)
        for (const auto* table : {&impulseChart->linkedAverageBefore, &impulseChart->linkedAverageAfter})
            if (const auto found = table->find(strip->channel); found != table->end())
                if (auto series = impulseChart->getSeries(found->second))
                    series->setDataProvider(nullptr);
}

void Channel::providersChanged(int)
{
    if (impulseChart == nullptr)
        return;
    auto& chartRef = *impulseChart;
    const auto positions = positionIds();
    const auto document = ovrin::OvrinFileManager::getInstance()->getDocument();

    chartRef.setSelectedPositions(positions);
    for (const auto& strip : linkedChannels)
        chartRef.addPositionSeries(positions, strip->channel);

    if (auto series = chartRef.getSeries(chartRef.avgBeforeId))
        series->setDataProvider(avgImpulse.bound());
    if (auto series = chartRef.getSeries(chartRef.avgAfterId))
        series->setDataProvider(correctedImpulse.bound());

    for (const auto& strip : linkedChannels)
    {
        document->getChannelFilters(strip->channel);
        if (const auto found = chartRef.linkedAverageBefore.find(strip->channel);
            found != chartRef.linkedAverageBefore.end())
            if (auto series = chartRef.getSeries(found->second))
                series->setDataProvider(strip->avgImpulse.bound());
        if (const auto found = chartRef.linkedAverageAfter.find(strip->channel);
            found != chartRef.linkedAverageAfter.end())
            if (auto series = chartRef.getSeries(found->second))
                series->setDataProvider(strip->correctedImpulse.bound());
        for (const auto p : positions)
        {
            const auto give = [&](const PositionTable& table, int kind)
            {
                const auto found = table.find(p);
                if (found != table.end() && found->second != nullptr && found->second->size() > 0)
                    chartRef.setLinkedPositionData(p, strip->channel, kind, found->second);
            };
            give(strip->positionImpulses, 1);
            give(strip->positionCorrectedImpulses, 2);
        }
    }

    for (const auto p : positions)
    {
        const auto give = [&](const PositionTable& table, int kind)
        {
            const auto found = table.find(p);
            if (found != table.end() && found->second != nullptr && found->second->size() > 0)
                chartRef.setPositionData(p, kind, found->second);
        };
        give(positionImpulses, 1);
        give(positionCorrectedImpulses, 2);
    }

    if (!avgSpectrum.hasData() && !avgImpulse.hasData())
        transitionTo(kNoMeasurement);
    else if (correctedSpectrum.hasData() || correctedImpulse.hasData())
        transitionTo(kCorrected);
    else
        transitionTo(kMeasured);

    if (avgSpectrum.marked && avgImpulse.marked)
        chartRef.fitRanges();
    repaint();
}

bool Channel::applyState(int newState)
{
    if (impulseChart == nullptr)
        return true;
    auto& c = *impulseChart;
    const auto is = [&](int kind)
    {
        return seriesState(c, kind);
    };
    const auto set = [&](int kind, int s, bool notify)
    {
        setSeriesState(c, kind, s, notify);
    };
    const auto hide = [&](int kind)
    {
        if (!regrouping)
            set(kind, chart::State_kOff, true);
    };
    switch (newState)
    {
    case kNoMeasurement:
        for (const int kind : {chart::AVG_BEFORE, chart::AVG_AFTER, chart::ALL_BEFORE, chart::ALL_AFTER})
            set(kind, chart::State_kOffDisabled, true);
        break;
    case kMeasured:
        set(chart::AVG_AFTER, chart::State_kOffDisabled, false);
        set(chart::ALL_AFTER, chart::State_kOffDisabled, false);
        if (is(chart::AVG_BEFORE) != chart::State_kOff)
            set(chart::AVG_BEFORE, chart::State_kOn, true);
        if (is(chart::ALL_BEFORE) != chart::State_kOff)
            hide(chart::ALL_BEFORE);
        break;
    case kCorrected:
        if (is(chart::AVG_BEFORE) != chart::State_kOff)
            hide(chart::AVG_BEFORE);
        if (const int s = is(chart::AVG_AFTER); s != chart::State_kOff && s != chart::State_kOffDisabled)
            set(chart::AVG_AFTER, chart::State_kOn, true);
        if (is(chart::ALL_BEFORE) != chart::State_kOff)
            hide(chart::ALL_BEFORE);
        if (const int s = is(chart::ALL_AFTER); s != chart::State_kOff && s != chart::State_kOffDisabled)
            hide(chart::ALL_AFTER);
        break;
    default:
        break;
    }
    return true;
}

void Channel::channelsChanged()
{
    if (header == nullptr)
        return;
    header->grouped = !linkedChannels.empty();
    header->repaint();
}

void Channel::channelAdded(const std::shared_ptr<Channel>& strip)
{
    if (strip == nullptr)
        return;
    strip->regrouping = regrouping = true;
    if (impulseChart != nullptr)
    {
        impulseChart->addAverageBeforeSeries(
            boost::shared_ptr<ImpulseResponse>(new ImpulseResponse("Avg. Imp. Response (before)", 10, 1.5f)),
            strip->channel);
        impulseChart->addAverageAfterSeries(
            boost::shared_ptr<ImpulseResponse>(new ImpulseResponse("Avg. Imp. Response (after)", 5, 1.5f)),
            strip->channel);
    }
    if (header != nullptr)
        header->addLinkedStrip(strip);
    if (!positionSpectra.empty() || !positionImpulses.empty())
        providersChanged(0);
    strip->regrouping = regrouping = false;
}

void Channel::channelRemoved(const std::shared_ptr<Channel>& strip)
{
    if (strip == nullptr)
        return;
    const auto kept = strip;
    kept->regrouping = regrouping = true;
    if (impulseChart != nullptr)
    {
        impulseChart->removeAverageBeforeSeries(kept->channel);
        impulseChart->removeAverageAfterSeries(kept->channel);
        impulseChart->removePositionSeries(positionIds(), kept->channel);
        impulseChart->removeGroup(kept->channel);
    }
    if (header != nullptr)
        header->removeLinkedStrip(*kept);
    if (impulseChart != nullptr && kept->impulseChart != nullptr)
        kept->applyChartConfig(impulseChart->config, false);
    if (!positionSpectra.empty() || !positionImpulses.empty())
    {
        kept->providersChanged(0);
        providersChanged(0);
    }
    kept->setBounds(getBounds());
    kept->resized();
    kept->regrouping = regrouping = false;
}

void Channel::applyChartConfig(const chart::ChartControlsConfig& config, bool spectrumChart)
{
    if (spectrumChart || impulseChart == nullptr)
        return;
    const bool follower = !(container != nullptr && container->getSelectedStrip() != nullptr &&
                            container->getSelectedStrip()->channel == channel);
    impulseChart->applyConfig(config, follower);
    for (const auto& strip : linkedChannels)
    {
        const chart::State states[2] = {(chart::State)config.AVG_BEFORE, (chart::State)config.AVG_AFTER};
        impulseChart->setLinkedAverageStates(states, strip->channel);
    }
}

void Channel::mirrorControlState(int kind, int state)
{
    if (container == nullptr)
        return;
    const int groupCount = container->getNumGroups();
    for (int g = 0; g < groupCount; ++g)
    {
        const auto members = container->getGroupChannels((unsigned)g); // a copy: mirroring may not regroup
        for (const auto& strip : members)
        {
            if (strip == nullptr || strip->channel == channel)
                continue; // this strip's other chart follows once the spectrum chart exists
            if (strip->impulseChart != nullptr)
                strip->impulseChart->applyControlState(kind, (chart::State)state);
        }
    }
}

void Channel::mirrorZoom(chart::SSystemRange range, chart::Action action, bool spectrumChart)
{
    if (container == nullptr || spectrumChart)
        return;
    const int groupCount = container->getNumGroups();
    for (int g = 0; g < groupCount; ++g)
    {
        const auto members = container->getGroupChannels((unsigned)g);
        for (const auto& strip : members)
        {
            if (strip == nullptr || strip.get() == this || strip->linked || strip->impulseChart == nullptr)
                continue;
            auto& other = *strip->impulseChart;
            if (action == chart::Action_kZoomIn)
                other.zoomIn(range, true);
            else if (action == chart::Action_kZoomBack)
                other.zoomBack(true);
            other.repaint();
        }
    }
}
