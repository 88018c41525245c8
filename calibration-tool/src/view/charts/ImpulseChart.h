#pragma once

#include "model/curves/IDataProvider.h"
#include "view/charts/CartesianChart.h"
#include "view/charts/ResponseSeries.h"

#include <map>
#include <vector>

/** The chart colours, a copy of the channel palette. */
struct ChartColourContainer
{
    std::vector<juce::Colour> colours;
};

/** A chart's view state as the project stores it. */
class ChartConfigHolder
{
public:
    virtual void applyConfig(const chart::ChartControlsConfig& record, bool quiet) = 0;
    virtual void setLinkedAverageStates(const chart::State states[2], const unsigned& channel) = 0;
    virtual void storeConfig() = 0;

    /** Emitted whenever config was rewritten. */
    boost::signals2::signal<void()> configChanged;
    chart::ChartControlsConfig config;

protected:
    ~ChartConfigHolder() = default;
};

/**
    The time-domain chart of a channel strip: the averaged impulse responses before and after
    correction, one pair per measurement position and the curves of linked channels. Keeps its
    visible curves, zoom history and whether it is the shown view in its config record. Message
    thread.
*/
class ImpulseChart : public CartesianChart,
                     public ChartColourContainer,
                     public IChannel,
                     public ChartConfigHolder
{
public:
    ImpulseChart(const juce::String& chartName, bool noCorrection);
    ~ImpulseChart() override;

    /** Ranges and main series for the chart's channel of the current project. */
    void updateFromDocument();
    /** One pair of curves per position; position 0 keeps its series across calls. */
    void setSelectedPositions(const std::vector<unsigned>& positions);
    /** Hands a position's curve to its "before" (kind 1) or "after" (kind 2) series; nothing for a
        position without series. */
    void setPositionData(const unsigned& position, const int& kind, ovrin::IDataProvider<float>* provider);
    void applyControlState(int kind, const chart::State& state);
    void addAverageBeforeSeries(const boost::shared_ptr<ImpulseResponse>& newSeries,
                                const unsigned& linkedChannel);
    void addAverageAfterSeries(const boost::shared_ptr<ImpulseResponse>& newSeries,
                               const unsigned& linkedChannel);
    void removeAverageBeforeSeries(unsigned linkedChannel);
    void removeAverageAfterSeries(unsigned linkedChannel);
    void addPositionSeries(const std::vector<unsigned>& positions, const unsigned& linkedChannel);
    void removePositionSeries(const std::vector<unsigned>& positions, const unsigned& linkedChannel);
    void removeGroup(unsigned linkedChannel);
    void setLinkedPositionData(unsigned position, unsigned linkedChannel, const int& kind,
                               ovrin::IDataProvider<float>* provider);
    void onSeriesStateChanged(const unsigned& seriesId, const chart::State& state);

    void fitRanges() override;
    void zoomChanged(chart::SSystemRange range, chart::Action action, bool flag) override;
    void zoomChangedQuietly(chart::SSystemRange range, chart::Action action, bool flag) override;
    void showView(int width, int height, bool refresh) override;
    void switchView(juce::Component* other, int width, int height, bool refresh) override;
    void applyConfig(const chart::ChartControlsConfig& record, bool quiet) override;
    void setLinkedAverageStates(const chart::State states[2], const unsigned& linkedChannel) override;
    void storeConfig() override;

    /** Sets the Y range from the amplitude settings when none is set yet and data has arrived, so
        that a chart with curves is never blank. */
    void ensureYRange();

    bool noEq;
    unsigned avgBeforeId = 0, avgAfterId = 0, allBeforeId = 0, allAfterId = 0;
    boost::signals2::signal<void(int)> viewChanged;
    boost::signals2::signal<void(int, int)> controlStateChanged;
    std::map<unsigned, std::vector<unsigned>> positionSeries;
    bool allSeriesTaken = false;
    std::vector<unsigned> selectedPositions;
    std::map<unsigned, unsigned> linkedAverageBefore, linkedAverageAfter;
    std::map<unsigned, std::map<unsigned, std::vector<unsigned>>> linkedPositionSeries;
    std::map<unsigned, std::vector<unsigned>> linkedPositions;

private:
    boost::shared_ptr<ImpulseResponse> makeSeries(const juce::String& seriesName, int control,
                                                  int colourIndex);
    std::vector<unsigned> addPositionPair(const unsigned& registerChannel);
    void giveData(const boost::shared_ptr<ChartSeries>& target, ovrin::IDataProvider<float>* provider,
                  int kind);
    void storeZoom(const chart::SSystemRange& range);

    float settingsMinY = -0.5f, settingsMaxY = 0.5f;
    std::vector<boost::signals2::connection> stateConnections;

    JUCE_DECLARE_NON_COPYABLE(ImpulseChart)
};
