#pragma once

#include "view/charts/ChartTypes.h"
#include "view/components/filterdesign/ChannelHolder.h"
#include "view/components/filterdesign/DataProviderHolder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <boost/signals2/signal.hpp>

#include <memory>
#include <vector>

class ChannelButton;
class ChannelsContainer;
class FilterEditor;
class ImpulseChart;

/**
    The panel of one loudspeaker channel on the filter-design page: its charts, fed with the curves the
    DataProxy computes for the channel, and its header button in the container's side panel. A strip
    that leads a channel group shows the curves of the linked channels as overlays. The strip decides
    from the data it has which series are shown (the filter data state) and forwards the user's chart
    actions (series switched, zoom steps, configuration changes) to the other strips and the container.

    Owned (shared) by the container's group table; holds its header button shared as well (the button's
    release, run by the destructor, cuts that cycle). The charts exist from the first resized on.
    Message thread only.
*/
class Channel : public juce::Component,
                public ChannelHolder,
                public juce::DragAndDropContainer,
                public juce::DragAndDropTarget,
                public DataProviderHolder,
                public IChannel,
                public FilterDataState
{
public:
    Channel(const juce::String& channelName, unsigned channelNumber, bool noCorrection);
    ~Channel() override;

    /** Creates the charts on the first call and lays them out. */
    void resized() override;

    /** Binds the current curves to the series and applies the filter data state. */
    void providersChanged(int) override;
    /** Every own series and every overlay of a linked strip loses its curve. */
    void clearCurveBindings();
    /** Applies a stored chart configuration to the spectrum chart (spectrumChart true) or the impulse
        chart, and to the overlays of the linked strips. */
    void applyChartConfig(const chart::ChartControlsConfig& config, bool spectrumChart);

    bool isInterestedInDragSource(const SourceDetails&) override { return true; }
    /** Reported unchanged through dropped; the container decides. */
    void itemDropped(const SourceDetails& details) override;

    const std::shared_ptr<ChannelButton>& getHeaderButton() const { return header; }
    FilterEditor* getFilterEditor() const { return spectrumChart.get(); }
    ImpulseChart* getImpulseChart() const { return impulseChart.get(); }
    /** True while the spectrum chart is the visible view (also before the charts exist). */
    bool isSpectrumViewShown() const;
    bool hasCharts() const { return chartsCreated; }
    bool isNoCorrection() const { return noEq; }
    /** Lays the charts out again when a configuration switched views while the strip had no area. */
    void completePendingLayout();

    /** Not owned; set by the container after creation. */
    ChannelsContainer* container = nullptr;
    /** Set while channelAdded or channelRemoved runs: the state rules then hide no series. */
    bool regrouping = false;
    bool needsLayout = false;
    static constexpr int border = 5;

    boost::signals2::signal<void(ChannelButton&)> headerClicked;
    boost::signals2::signal<void(ChannelButton&)> headerPressed;
    boost::signals2::signal<void(const SourceDetails&)> dropped;
    boost::signals2::signal<void(unsigned, bool)> viewSwitched;
    boost::signals2::signal<void(const chart::ChartControlsConfig&, bool)> chartControlsChanged;

protected:
    bool applyState(int newState) override;
    void channelsChanged() override;
    void channelAdded(const std::shared_ptr<Channel>& strip) override;
    void channelRemoved(const std::shared_ptr<Channel>& strip) override;

private:
    void createCharts();
    /** A state change of one of this strip's series, mirrored into every other strip's charts. */
    void mirrorControlState(int kind, int state);
    /** A zoom step of one of this strip's charts, repeated in the other unlinked strips. */
    void mirrorZoom(chart::SSystemRange range, chart::Action action, bool spectrumChart);

    std::shared_ptr<ChannelButton> header;
    const bool noEq;
    // The impulse chart is the second view of the spectrum chart's toggle view (and then its child):
    // it is destroyed first.
    std::unique_ptr<FilterEditor> spectrumChart;
    std::unique_ptr<ImpulseChart> impulseChart;
    bool chartsCreated = false;
    std::vector<boost::signals2::scoped_connection> chartConnections;
    boost::signals2::scoped_connection clickConnection, pressConnection, detachConnection;

    JUCE_DECLARE_NON_COPYABLE(Channel)
};
