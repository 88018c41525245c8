/*
 * Copies the current document's spectra and impulse responses into curves that the charts read
 * without locks. Reports from the DSP manager arrive through registered hooks, are posted to the
 * message thread and there rebuild one channel or everything. A full refresh fills the position
 * curves first, then the channel entries, and signals last. Target edits go the other way: they
 * update the view copy, the document or both, and mark the channel's filters invalid when the
 * target differs.
 */
#include "model/proxy/DataProxy.h"

#include "model/OvrinFileManager.h"
#include "model/curves/DataContainers.h"
#include "model/records/TargetCompare.h"

#include <algorithm>
#include <mutex>

namespace ovrin
{
namespace
{
/** A curve over its own copy of a model vector's samples. */
class OwnedCurve : public CurveProvider
{
public:
    // The members are initialised in declaration order, which matters here: view points into
    // samples, and curve keeps the pointer it finds in view. An empty source passes null to curve,
    // which then has size 0.
    OwnedCurve(const ovrintoolbox::Vector<float>* source, uint32_t rate, bool timeAxis)
        : samples(source != nullptr && source->items != nullptr && source->size > 0
                      ? std::vector<float>(source->items, source->items + source->size)
                      : std::vector<float>()),
          view{static_cast<int32_t>(samples.size()), samples.empty() ? nullptr : samples.data()},
          curve(samples.empty() ? nullptr : &view, rate, timeAxis)
    {
    }

    uint32_t indexBefore(float x) const override { return curve.indexBefore(x); }
    float minX() const override { return curve.minX(); }
    float minY() const override { return curve.minY(); }
    float maxX() const override { return curve.maxX(); }
    float maxY() const override { return curve.maxY(); }
    std::pair<float, float> point(int32_t index) const override { return curve.point(index); }
    float x(int32_t index) const override { return curve.x(index); }
    float y(int32_t index) const override { return curve.y(index); }
    float valueAt(float x) const override { return curve.valueAt(x); }
    uint32_t size() const override { return curve.size(); }

private:
    std::vector<float> samples;
    const ovrintoolbox::Vector<float> view;
    const ChannelDataContainer curve;
};

// Returns a curve even for a null vector, so callers can store the result without a check and get
// size 0.
std::unique_ptr<CurveProvider> spectrumCurve(const ovrintoolbox::Vector<float>* v, uint32_t rate)
{
    return std::make_unique<OwnedCurve>(v, rate, false);
}

std::unique_ptr<CurveProvider> impulseCurve(const ovrintoolbox::Vector<float>* v, uint32_t rate)
{
    return std::make_unique<OwnedCurve>(v, rate, true);
}

// One mutex guards both sets of hooks, since they can be set and read on different threads.
struct Hooks
{
    std::mutex mutex;
    DataProxy::DspManagerHooks dsp;
    DataProxy::WorkflowHooks workflow;
};

// Created on first use, so hooks can be registered before a proxy exists.
Hooks& hooks()
{
    static Hooks shared;
    return shared;
}

// Returns a copy, so the caller runs the hook after the mutex is released; a hook may then set
// hooks itself without a deadlock.
DataProxy::WorkflowHooks workflowHooks()
{
    const std::lock_guard<std::mutex> lock(hooks().mutex);
    return hooks().workflow;
}

void callChannelsUpdated()
{
    if (DataProxy::hasInstance())
        DataProxy::getInstance()->channelsUpdatedHandler();
}

/** Runs fn on the message thread: now when called there, otherwise posted through the proxy. */
void onMessageThread(std::function<void()> fn)
{
    // Without a proxy, a call from another thread is dropped: there is no view left to update.
    if (juce::MessageManager::existsAndIsCurrentThread())
        fn();
    else if (DataProxy::hasInstance())
        DataProxy::getInstance()->executeFunction(std::move(fn));
}
} // namespace

// These hooks are read only in singletonCreated, so a later change does not reach a proxy that
// already exists. The workflow hooks are looked up at each use.
void DataProxy::setDspManagerHooks(DspManagerHooks newHooks)
{
    const std::lock_guard<std::mutex> lock(hooks().mutex);
    hooks().dsp = std::move(newHooks);
}

void DataProxy::setWorkflowHooks(WorkflowHooks newHooks)
{
    const std::lock_guard<std::mutex> lock(hooks().mutex);
    hooks().workflow = std::move(newHooks);
}

DataProxy::~DataProxy()
{
    // Posted functions capture this, so the pending ones are dealt with here, while the lists they
    // work on still exist.
    runPendingFunctionsNow();
}

void DataProxy::singletonCreated()
{
    DspManagerHooks dsp;
    {
        const std::lock_guard<std::mutex> lock(hooks().mutex);
        // Copied under the mutex and called outside it, because the registrations run code of
        // another layer.
        dsp = hooks().dsp;
    }
    // The registrations outlive a proxy deleted early (tests), so they reach it through getInstance.
    if (dsp.addProcessingListener)
    {
        dsp.addProcessingListener(callChannelsUpdated);
        // Reads the workflow hooks when the listener fires, so the workflow may register after the
        // proxy is created.
        dsp.addProcessingListener(
            []
            {
                if (const auto workflow = workflowHooks(); workflow.unlockThroughFilterDesign)
                    workflow.unlockThroughFilterDesign();
            });
    }
    if (dsp.setChannelsUpdatedFunction)
        dsp.setChannelsUpdatedFunction(callChannelsUpdated);
    if (dsp.connectChannelDataUpdated)
        dsp.connectChannelDataUpdated(
            [](uint32_t channel)
            {
                if (DataProxy::hasInstance())
                    DataProxy::getInstance()->channelDataUpdatedHandler(channel);
            });

    // The document passed to the hook is ignored; the rebuild works on whichever document is
    // current when it runs.
    OvrinDocument::setMeasurementRemovedHook(
        [](OvrinDocument&)
        {
            onMessageThread(
                []
                {
                    if (!DataProxy::hasInstance())
                        return;
                    auto* proxy = DataProxy::getInstance();
                    // The groups come first, because refreshChannels emits signals and its
                    // listeners should find the new groups.
                    proxy->rebuildChannelGroups();
                    proxy->refreshChannels();
                });
        });
}

void DataProxy::channelsUpdatedHandler()
{
    executeFunction([this] { refreshChannels(); });
}

void DataProxy::channelDataUpdatedHandler(const uint32_t& channel)
{
    // The reference may be gone by the time the posted function runs, so the number is captured by
    // value.
    const uint32_t copy = channel;
    executeFunction([this, copy] { updateChannel(copy); });
}

void DataProxy::refreshChannels()
{
    const auto document = OvrinFileManager::getInstance()->getDocument();
    // Set before any updateChannel, which uses it to pick the filters and to scale the x axes.
    sampleRate = document->srPlay;
    // Destroys the position curves, so pointers from the getPosition methods end here. The channel
    // curves are shared: a chart that copied an entry keeps its old curves alive.
    positions.clear();
    entries.clear();
    measurementIds = document->getMeasurementIds();

    // The lists are already empty here, so a page that reads them finds no curves of the removed
    // measurements.
    if (measurementIds.empty())
    {
        if (const auto workflow = workflowHooks(); workflow.returnToMeasurements)
            workflow.returnToMeasurements();
        return;
    }
    for (const uint32_t id : measurementIds)
        buildPosition(*document, id);

    const uint32_t channels = document->channels;
    for (uint32_t c = 0; c < channels; ++c)
        updateChannel(c);
    // A second loop, so that a listener reacting to channel 0 already finds the other channels
    // rebuilt. The signal also goes out for a channel that got no entry, so listeners must expect
    // null from findEntry.
    for (uint32_t c = 0; c < channels; ++c)
        channelDataUpdated(static_cast<int32_t>(c));
}

void DataProxy::buildPosition(OvrinDocument& document, uint32_t id)
{
    // Erased before the lookup, so a measurement that no longer exists leaves no old curves
    // behind.
    positions.erase(id);
    const auto measurement = document.getMeasurement(id);
    if (measurement == nullptr)
        return;
    auto curves = std::make_unique<PositionCurves>();
    curves->id = id;
    // Jobs change the records' contents in place under the document's lock: copy them under it.
    const juce::ScopedLock documentLock(document.mutex);
    // The document's lock is taken before the record's. Code that needs both must keep this order,
    // or two threads can block each other.
    const juce::ScopedLock recordLock(measurement->lock);
    // Each channel adds one element to all five lists, even without a record. positionCurve
    // depends on this, as it uses the index of a name for the curve lists.
    for (uint32_t c = 0; c < measurement->nbrOfChannels; ++c)
    {
        curves->channelNames.push_back(document.getChannelName(c).toStdString());
        const auto found = measurement->channels.find(c);
        const ChannelMeasurement* record =
            found != measurement->channels.end() && found->second != nullptr ? found->second.get() : nullptr;
        // A rate of 0 goes only with null vectors, for which no axis step is computed.
        const uint32_t rate = record != nullptr ? record->sr : 0;
        curves->spectra.push_back(spectrumCurve(record != nullptr ? &record->spectrum : nullptr, rate));
        curves->validatedSpectra.push_back(
            spectrumCurve(record != nullptr ? &record->qvspectrum : nullptr, rate));
        curves->impulses.push_back(impulseCurve(record != nullptr ? &record->impresp : nullptr, rate));
        curves->validatedImpulses.push_back(
            impulseCurve(record != nullptr ? &record->qvimpresp : nullptr, rate));
    }
    positions[id] = std::move(curves);
}

// The pointer refers into the entries vector: an insertion by updateChannel or a clear makes it
// invalid.
ChannelCurveEntry* DataProxy::findEntry(uint32_t channel)
{
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [channel](const auto& entry) { return entry.channel == channel; });
    return found != entries.end() ? &*found : nullptr;
}

// Replaces the five curves of a channel's entry, adding the entry first when the channel has data
// but none yet. An existing entry whose data has gone stays, with empty curves.
void DataProxy::updateChannel(const uint32_t& channelNumber)
{
    const uint32_t channel = channelNumber;
    const auto document = OvrinFileManager::getInstance()->getDocument();
    const ChannelData::Ptr data = document->getChannelData(channel);
    // The records are held while their samples are copied.
    const ChannelFilters::Ptr filters(&document->getChannelFilters(channel));
    // Stays null when the channel has no filters for the current rate, which gives an empty
    // response curve. Otherwise the pointer keeps the record alive between the two locked
    // sections.
    FiltersForSampleRate::Ptr atRate;
    {
        const juce::ScopedLock documentLock(document->mutex);
        if (const auto found = filters->filters.find(sampleRate); found != filters->filters.end())
            atRate = found->second;
    }

    auto* entry = findEntry(channel);
    if (entry == nullptr)
    {
        if (data == nullptr)
            return;
        // Name, noEq and target are read only when an entry is added. A later update leaves them
        // alone, so a target set through setChannelTarget survives it, until refreshChannels
        // clears the entries and reads the document again.
        ChannelCurveEntry added;
        added.name = document->getChannelName(channel);
        added.channel = channel;
        added.noEq = document->isNoEq(channel);
        document->getChannelTarget(channel, added.target);
        // Keeps entries sorted by channel number: with 0, 2 and 5 present, channel 3 goes in
        // before 5.
        const auto position = std::upper_bound(entries.begin(), entries.end(), channel,
                                               [](uint32_t c, const auto& e) { return c < e.channel; });
        // insert may move the vector's elements, so entry is taken from its result.
        entry = &*entries.insert(position, std::move(added));
    }

    // Jobs change the records' contents in place under the document's lock: copy them under it.
    const juce::ScopedLock documentLock(document->mutex);
    // The old curves are replaced, not changed, so a copied entry still draws a consistent earlier
    // state.
    entry->filterResponse =
        spectrumCurve(atRate != nullptr ? &atRate->mixedPhaseFIIRSpectrum : nullptr, sampleRate);
    entry->avgSpectrum = spectrumCurve(data != nullptr ? &data->avgSpectrum : nullptr, sampleRate);
    entry->avgImpResp = impulseCurve(data != nullptr ? &data->avgImpResp : nullptr, sampleRate);
    entry->avgQVSpectrum = spectrumCurve(data != nullptr ? &data->avgQVSpectrum : nullptr, sampleRate);
    entry->avgQVImpResp = impulseCurve(data != nullptr ? &data->avgQVImpResp : nullptr, sampleRate);
    channelsChanged = true;
}

void DataProxy::rebuildChannelGroups()
{
    const auto document = OvrinFileManager::getInstance()->getDocument();
    const uint32_t channels = document->channels;
    const auto defaults = document->getDefaultChannelGroups();
    rebuildGroups(channels, defaults);
    groupsChanged();
}

void DataProxy::clearChannels()
{
    // Entries and groups are both gone before groupsChanged runs, so an override sees the final,
    // empty state.
    entries.clear();
    clearGroups();
    groupsChanged();
}

// Only marks the filters; their data stays in place. The flag is part of the document's records
// and is therefore written under its lock.
void DataProxy::invalidateFilters(OvrinDocument& document, uint32_t channel)
{
    auto& filters = document.getChannelFilters(channel);
    const juce::ScopedLock documentLock(document.mutex);
    filters.valid = false;
}

// Compares with what the view shows; for a channel without an entry with the document's target,
// and failing that with a default one.
void DataProxy::setChannelTarget(const uint32_t& channelNumber, const ovrintoolbox::targetParamS& params)
{
    const uint32_t channel = channelNumber;
    const auto document = OvrinFileManager::getInstance()->getDocument();
    auto* entry = findEntry(channel);
    ovrintoolbox::targetParamS shown;
    if (entry != nullptr)
        shown = entry->target;
    else if (!document->getChannelTarget(channel, shown))
        shown = {};
    // Setting an equal target again leaves the filters valid, so a page may call this without
    // checking for a change.
    if (!isSameTarget(shown, params))
        invalidateFilters(*document, channel);
    if (entry != nullptr)
        entry->target = params;
}

void DataProxy::applyChannelTarget(const uint32_t& channelNumber, ovrintoolbox::targetParamS& params)
{
    const uint32_t channel = channelNumber;
    const auto document = OvrinFileManager::getInstance()->getDocument();
    ovrintoolbox::targetParamS stored;
    // When the document has no target for the channel, params keeps its own crossover settings and
    // is stored as it came.
    if (document->getChannelTarget(channel, stored))
    {
        // Compared before the crossover fields are overwritten, so a difference in those alone
        // counts as a change here.
        if (!isSameTarget(stored, params) && !stored.tgtBreakPoints2.empty())
            invalidateFilters(*document, channel);
        // The stored crossover wins: with f_HP stored as 80 and passed as 100, params leaves with
        // 80, and the caller sees it.
        params.HPSlopeOn = stored.HPSlopeOn;
        params.LPSlopeOn = stored.LPSlopeOn;
        params.f_HP = stored.f_HP;
        params.f_LP = stored.f_LP;
        params.HPorder = stored.HPorder;
        params.LPorder = stored.LPorder;
    }
    document->setChannelTarget(channel, params);
    // Without an entry, setChannelTarget compares with the document's target, which was replaced
    // just above, and so finds no change. The check against stored therefore has to come before
    // the store.
    setChannelTarget(channel, params);
}

// The pointer to member selects which of the four curve lists to read, so the getters share one
// search. The name is compared with those copied when the position was built, and the first match
// wins if two channels share a name.
CurveProvider*
DataProxy::positionCurve(const juce::String& name, uint32_t id,
                         std::vector<std::unique_ptr<CurveProvider>> PositionCurves::*list) const
{
    const auto found = positions.find(id);
    if (found == positions.end() || found->second == nullptr)
        return nullptr;
    const auto& curves = *found->second;
    const auto wanted = name.toStdString();
    for (size_t i = 0; i < curves.channelNames.size() && i < (curves.*list).size(); ++i)
        if (curves.channelNames[i] == wanted)
            return (curves.*list)[i].get();
    return nullptr;
}

// Null means that the position or the name is unknown; a known channel without measured samples
// gives a curve of size 0.
CurveProvider* DataProxy::getPositionSpectrum(const juce::String& name, uint32_t id) const
{
    return positionCurve(name, id, &PositionCurves::spectra);
}

CurveProvider* DataProxy::getPositionValidatedSpectrum(const juce::String& name, uint32_t id) const
{
    return positionCurve(name, id, &PositionCurves::validatedSpectra);
}

CurveProvider* DataProxy::getPositionImpulse(const juce::String& name, uint32_t id) const
{
    return positionCurve(name, id, &PositionCurves::impulses);
}

CurveProvider* DataProxy::getPositionValidatedImpulse(const juce::String& name, uint32_t id) const
{
    return positionCurve(name, id, &PositionCurves::validatedImpulses);
}
} // namespace ovrin
