#pragma once

#include "dsp/toolbox/ToolboxTypes.h"
#include "model/curves/IDataProvider.h"
#include "model/proxy/GroupsHolder.h"
#include "utils/messaging/ExecuteFunctionMessageHandler.h"
#include "utils/singleton/OvrinSingleton.h"

#include <boost/signals2/signal.hpp>

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ovrin
{
class OvrinDocument;

/** A curve as the proxy hands it to the charts. */
using CurveProvider = IDataProvider<float>;

/** The curves and the target of one channel with channel data. Copies share the curves. */
struct ChannelCurveEntry
{
    juce::String name;
    uint32_t channel = 0;
    bool noEq = false;
    std::shared_ptr<CurveProvider> avgSpectrum;
    std::shared_ptr<CurveProvider> avgImpResp;
    std::shared_ptr<CurveProvider> filterResponse;
    std::shared_ptr<CurveProvider> avgQVSpectrum;
    std::shared_ptr<CurveProvider> avgQVImpResp;
    ovrintoolbox::targetParamS target;
};

/** The curves of one measurement position, one per channel of the measurement in channel order. */
struct PositionCurves
{
    uint32_t id = 0;
    std::vector<std::unique_ptr<CurveProvider>> spectra;
    std::vector<std::unique_ptr<CurveProvider>> validatedSpectra;
    std::vector<std::unique_ptr<CurveProvider>> impulses;
    std::vector<std::unique_ptr<CurveProvider>> validatedImpulses;
    std::vector<std::string> channelNames;
};

/** The keys of a map keyed by unsigned numbers, ascending. */
template <typename Map> std::vector<uint32_t> getMapKeys(const Map& map)
{
    std::vector<uint32_t> keys;
    keys.reserve(map.size());
    for (const auto& entry : map)
        keys.push_back(entry.first);
    return keys;
}

/**
    The model-to-view adapter: turns the records of the current project document into curves for the
    charts (per channel and per measurement position) and keeps the channel groups of the
    filter-design page. Rebuilt on the message thread when the job chain reports results or a page
    asks; the pages read the lists directly and listen to the three signals.

    Every curve holds its own copy of the samples it draws, taken while the record is held, so a
    worker that replaces a record meanwhile cannot free what a chart is reading.

    The DSP manager and the workflow live in higher layers: they register what the proxy needs of them
    with setDspManagerHooks and setWorkflowHooks at start-up, before the proxy is first used.
*/
class DataProxy : public Ovrin::Singleton<DataProxy>,
                  public utility::ExecuteFunctionMessageHandler,
                  public GroupsHolder
{
public:
    /** What the proxy asks of the DSP manager when it is created; each registration is kept for
        good. */
    struct DspManagerHooks
    {
        /** Adds a function the manager calls on the message thread when a measurement's automatic
            target has finished. */
        std::function<void(std::function<void()>)> addProcessingListener;
        /** Sets the function the manager calls when the channels' filters or corrections changed. */
        std::function<void(std::function<void()>)> setChannelsUpdatedFunction;
        /** Connects a function to the manager's signal that one channel's data changed. */
        std::function<void(std::function<void(uint32_t)>)> connectChannelDataUpdated;
    };

    /** What the proxy asks of the workflow. */
    struct WorkflowHooks
    {
        /** Unlocks the workflow up to the filter-design page. */
        std::function<void()> unlockThroughFilterDesign;
        /** Resets the workflow and unlocks it up to the measurements page. */
        std::function<void()> returnToMeasurements;
    };

    static void setDspManagerHooks(DspManagerHooks hooks);
    static void setWorkflowHooks(WorkflowHooks hooks);

    ~DataProxy() override;

    /** Any thread: posts a refreshChannels to the message thread. */
    void channelsUpdatedHandler();
    /** Any thread: posts an updateChannel of that channel to the message thread. */
    void channelDataUpdatedHandler(const uint32_t& channel);

    /** Message thread: rebuilds every curve from the current document and emits channelDataUpdated
        for every channel; without any measurement it returns the workflow to the measurements page
        instead and emits nothing. */
    void refreshChannels();
    /** Message thread: rebuilds (or, for a channel with data, adds) the curves of one channel. */
    void updateChannel(const uint32_t& channel);
    /** Message thread: rebuilds the groups from the document's channel count and default groups. */
    void rebuildChannelGroups();
    /** Message thread: drops every channel entry and every group; positions stay. */
    void clearChannels();

    /** Message thread: updates the view copy of a channel's target and marks the channel's filters as
        no longer valid when the target changed. The document's target is not changed. */
    void setChannelTarget(const uint32_t& channel, const ovrintoolbox::targetParamS& params);
    /** Message thread: stores a target edited on the filter-design page in the document and in the
        view, keeping the channel's stored crossover settings (written back into params). */
    void applyChannelTarget(const uint32_t& channel, ovrintoolbox::targetParamS& params);

    /** The entry of a channel number, or null. Message thread; valid until the next change. */
    ChannelCurveEntry* findEntry(uint32_t channel);

    /** The curves of channel name in position id, or null; owned here, valid until the next refresh.
        Message thread. */
    CurveProvider* getPositionSpectrum(const juce::String& name, uint32_t id) const;
    CurveProvider* getPositionValidatedSpectrum(const juce::String& name, uint32_t id) const;
    CurveProvider* getPositionImpulse(const juce::String& name, uint32_t id) const;
    CurveProvider* getPositionValidatedImpulse(const juce::String& name, uint32_t id) const;

    // Read by the pages on the message thread.
    std::map<uint32_t, std::unique_ptr<PositionCurves>> positions;
    boost::signals2::signal<void(int32_t)> channelDataUpdated;
    boost::signals2::signal<void()> documentReset;
    boost::signals2::signal<void()> channelsReloaded;
    uint32_t sampleRate = 0;
    std::vector<ChannelCurveEntry> entries;
    std::vector<uint32_t> measurementIds;
    bool channelsChanged = false;

protected:
    void singletonCreated() override;
    void groupsChanged() override {}

private:
    friend class Ovrin::Singleton<DataProxy>;
    DataProxy() = default;

    void buildPosition(OvrinDocument& document, uint32_t id);
    void invalidateFilters(OvrinDocument& document, uint32_t channel);
    CurveProvider* positionCurve(const juce::String& name, uint32_t id,
                                 std::vector<std::unique_ptr<CurveProvider>> PositionCurves::*list) const;

    JUCE_DECLARE_NON_COPYABLE(DataProxy)
};
} // namespace ovrin
