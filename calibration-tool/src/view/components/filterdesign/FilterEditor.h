#pragma once

#include "model/curves/IDataProvider.h"
#include "view/charts/CartesianChart.h"
#include "view/charts/ImpulseChart.h"
#include "view/charts/ResponseSeries.h"
#include "view/components/ToggleView.h"
#include "view/components/filterdesign/PassiveTargetCurve.h"
#include "view/components/filterdesign/TargetCurve.h"

#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>

#include <map>
#include <vector>

/**
    The spectrum chart of a channel strip on the filter-design page: over a logarithmic frequency
    axis it shows the channel's averaged spectra before and after correction, the correction filter's
    response, the spectra of the measurement positions and the editable target curve with its two
    limit knobs; for every channel linked to its channel it shows that channel's averaged spectra,
    filter and target as overlays that are switched with its own curves.

    It keeps its view configuration (curve states, zoom history, impulse view) in `config` and
    publishes every change (configChanged), reports user control changes (baseSeriesStateChanged) and
    zoom steps (zoomSignal, with true) so that the strip can mirror them into other strips, and hands
    every edit of its target curve on to the linked channels' target curves. As the first view of its
    toggle view it switches with the strip's impulse chart.

    Set-up order (the strip's): construct, set `channel`, connect the signals, set the bounds,
    setUp(), add the impulse chart as second view (addView), then give the target curve its record
    (getTargetCurve()->setParameters, parametersChanged). Message thread only.
*/
class FilterEditor : public CartesianChart,
                     public ToggleView,
                     public ChartColourContainer,
                     public IChannel,
                     public ChartConfigHolder
{
public:
    /** The strip passes the name "Spectrum"; noCorrection marks a channel that is not corrected. */
    FilterEditor(const juce::String& chartName, bool noCorrection);
    ~FilterEditor() override;

    /** Creates and adds the own series and shows the display range of the settings. Runs once. */
    void setUp();

    // Chart hooks.
    /** The strip's data refresh is done: publishes the configuration and redraws the position curves. */
    void fitRanges() override;
    void zoomChanged(chart::SSystemRange range, chart::Action action, bool flag) override;
    void zoomChangedQuietly(chart::SSystemRange range, chart::Action action, bool flag) override;
    /** The spectrum view becomes visible again (viewShown from the second time on). */
    void showView(int width, int height, bool refresh) override;
    /** The impulse view takes this view's place. */
    void switchView(juce::Component* other, int width, int height, bool refresh) override;
    /** Makes a view component (the impulse chart) a visible child; null is ignored. */
    void addViewComponent(juce::Component* component) override;

    // Configuration.
    /** Takes a stored configuration: states (without notification) and the zoom history replayed;
        follower replays quietly. The visible view is not switched. */
    void applyConfig(const chart::ChartControlsConfig& record, bool follower) override;
    /** The states of a linked channel's overlays and of the position curves from a configuration;
        the own configuration stays. */
    void applyConfigToLinked(const chart::ChartControlsConfig& record, unsigned linkedChannel);
    /** The averaged-spectrum overlay states of a linked channel (before, after). */
    void setLinkedAverageStates(const chart::State states[2], const unsigned& linkedChannel) override;
    /** Reads the six states into the configuration and publishes it. */
    void storeConfig() override;
    /** Sets the state of the own series of a kind (0 to 5) without notification. */
    void applyControlState(int kind, const chart::State& state);

    // Linked channels' overlays (made by the strip, coloured and bound here).
    void addLinkedAverageBefore(const boost::shared_ptr<FrequencyResponse>& overlay, unsigned linkedChannel);
    void addLinkedAverageAfter(const boost::shared_ptr<FrequencyResponse>& overlay, unsigned linkedChannel);
    void addLinkedFilter(const boost::shared_ptr<FrequencyResponse>& overlay, unsigned linkedChannel);
    void addLinkedTarget(const boost::shared_ptr<PassiveTargetCurve>& overlay, unsigned linkedChannel);
    void removeLinkedAverageBefore(unsigned linkedChannel);
    void removeLinkedAverageAfter(unsigned linkedChannel);
    void removeLinkedFilter(unsigned linkedChannel);
    void removeLinkedTarget(unsigned linkedChannel);

    // Measurement positions: the curves of all positions are the two all-position series.
    void setSelectedPositions(const std::vector<unsigned>& positions);
    /** Kind 1 before, 2 after correction; null empties the curve. Position 0 is the series' main
        curve. */
    void setPositionData(unsigned position, int kind, ovrin::IDataProvider<float>* curve);
    /** Removes every position curve but the two main curves. */
    void clearPositionCurves();
    void setLinkedSelectedPositions(const std::vector<unsigned>& positions, unsigned linkedChannel);
    /** A linked channel's position curve, filed under its own key per (channel, position). */
    void setLinkedPositionData(unsigned position, unsigned linkedChannel, int kind,
                               ovrin::IDataProvider<float>* curve);
    /** Removes the listed position curves of a linked channel. */
    void removeLinkedPositionCurves(const std::vector<unsigned>& positions, unsigned linkedChannel);
    void forgetLinkedPositions(unsigned linkedChannel);
    /** The extra-curve key of a linked channel's position; unique per pair. */
    static unsigned linkedPositionKey(unsigned position, unsigned linkedChannel);

    // Edits of the own target handed to the linked channels' targets (ascending channel).
    void moveLinkedLowLimits(int x);
    void moveLinkedHighLimits(int x);
    void moveLinkedBreakpoint(unsigned index, juce::Point<float> position);
    void insertLinkedBreakpoint(juce::Point<float> position, int index);
    void removeLinkedBreakpoint(int index);
    /** The own target was stored: every linked target now shares its record. */
    void targetCommitted();

    /** The slot of the own series' state notifications. */
    void onSeriesStateChanged(unsigned seriesId, chart::State state);

    /** The own series of a kind (0 to 5), or empty. */
    boost::shared_ptr<ChartSeries> getSeriesOfKind(int kind);
    boost::shared_ptr<TargetCurve> getTargetCurve();
    /** A linked channel's target overlay, or empty. */
    boost::shared_ptr<PassiveTargetCurve> getLinkedTarget(unsigned linkedChannel);

    const bool noEq;
    unsigned avgBeforeId = 0, avgAfterId = 0, filterId = 0, targetId = 0, allBeforeId = 0, allAfterId = 0;
    bool firstShow = true;
    std::vector<unsigned> selectedPositions;
    std::map<unsigned, std::vector<unsigned>> linkedPositions;
    std::map<unsigned, unsigned> linkedAverageBefore, linkedFilter, linkedAverageAfter, linkedTarget;

    /** True: the spectrum view became visible again (not the first time). */
    boost::signals2::signal<void(bool)> viewShown;
    /** A control of an own series changed state by the user (or with notification). */
    boost::signals2::signal<void(chart::BaseSeries, chart::State)> baseSeriesStateChanged;

private:
    boost::shared_ptr<FrequencyResponse> makeResponse(const juce::String& seriesName, int control,
                                                      float width, int colourIndex);
    void addLinkedOverlay(const boost::shared_ptr<ChartSeries>& overlay, unsigned linkedChannel,
                          unsigned masterId, int colourIndex, std::map<unsigned, unsigned>& map);
    void removeLinked(std::map<unsigned, unsigned>& map, unsigned linkedChannel);
    void storeZoom(const chart::SSystemRange& range);
    void setExtraCurve(unsigned seriesId, unsigned key, ovrin::IDataProvider<float>* curve);
    template <typename Step> void forEachLinkedTarget(Step step);

    bool setUpDone = false;
    std::vector<boost::signals2::scoped_connection> stateConnections;

    JUCE_DECLARE_NON_COPYABLE(FilterEditor)
};
