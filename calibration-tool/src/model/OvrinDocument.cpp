/*
 * Keeps a calibration project in memory and lets pages and worker threads read and change it under
 * one recursive lock. Scalars sit in properties that share this lock and the modified flag, while
 * measurements, results and filters sit in maps of shared records keyed by position or channel.
 * Getters hand out copies or references to records, so callers can go on after the lock is
 * released. Saving and exporting start from a snapshot that copies the fields at one moment but
 * shares the records. Methods call each other with the lock held, which works only because it is
 * recursive.
 */
#include "model/OvrinDocument.h"

#include "dsp/toolbox/ArrayHelpers.h"
#include "dsp/toolbox/ToolboxVector.h"
#include "model/SpectrumLength.h"
#include "utils/audio/StandardSampleRates.h"
#include "utils/features/FeatureHolder.h"
#include "utils/features/FeatureKeys.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"

#include <algorithm>

namespace ovrin
{
namespace
{
// Holds the one hook shared by all documents. Being a function-local static, it is built on first
// use, so setting it does not depend on the initialisation order of other statics. The reference
// serves both the setter and removeMeasurement.
std::function<void(OvrinDocument&)>& measurementRemovedHook()
{
    static std::function<void(OvrinDocument&)> hook;
    return hook;
}

juce::String defaultTitle()
{
    return FeatureHolder::get(featurekey::newProjectTitle).toString();
}
} // namespace

// The properties are handed mutex and modified, so both must stay declared ahead of them in the
// class. defaultGroups is declared after channels and does not exist yet when the callback is
// passed in; the callback may run only once construction is finished.
OvrinDocument::OvrinDocument()
    : juce::FileBasedDocument("oprj", "*.oprj", "Choose file to open...", "Save file as..."),
      title(mutex, modified, defaultTitle()), filterCreationDate(mutex, modified, {}),
      filterCreationTime(mutex, modified, {}), srPlay(mutex, modified, 0), srCapture(mutex, modified, 0),
      channels(mutex, modified, 0, [this] { defaultGroups.clear(); }), recChannel(mutex, modified, 1),
      roomType(mutex, modified, 1), customSystem(mutex, modified, false), deletedMicIds(mutex, modified, {}),
      record(mutex, modified, {}), playback(mutex, modified, {}), miccalfile(mutex, modified, {}),
      gainDelayInFilter(mutex, modified, false), filterSampleRates(mutex, modified, {})
{
}

OvrinDocument::~OvrinDocument() = default;

juce::String OvrinDocument::getDocumentTitle()
{
    return title.get();
}

// Copies the fields through raw() inside a single lock, so they all belong to the same moment. The
// maps are copied but their records are shared, so a job that changes a record later is visible
// through the snapshot too. The modified flag and the default groups are not part of it.
ProjectSnapshot OvrinDocument::takeSnapshot() const
{
    const juce::ScopedLock sl(mutex);
    ProjectSnapshot s;
    s.title = title.raw();
    s.srPlay = srPlay.raw();
    s.srCapture = srCapture.raw();
    s.channels = channels.raw();
    s.recChannel = recChannel.raw();
    s.customSystem = customSystem.raw();
    s.filterSampleRates = filterSampleRates.raw();
    s.record = record.raw();
    s.playback = playback.raw();
    s.miccalpoints = miccalpoints;
    s.miccalfile = miccalfile.raw();
    s.measurements = measurements;
    s.chdata = chdata;
    s.chfilters = chfilters;
    s.chtargets = chtargets;
    s.chinfomap = chinfomap;
    s.roomType = roomType.raw();
    s.deletedMicIds = deletedMicIds.raw();
    s.topology = topology;
    s.channelconfig = channelconfig;
    s.filterCreationDate = filterCreationDate.raw();
    s.filterCreationTime = filterCreationTime.raw();
    s.gainDelayInFilter = gainDelayInFilter.raw();
    // Points into this document, so the snapshot's lock can be used only while the document is
    // alive.
    s.recordLock = &mutex;
    return s;
}

// Takes the snapshot by value so that its strings and containers can be moved into place instead
// of copied. Writing through raw() leaves the modified flag as it was.
void OvrinDocument::restoreSnapshot(ProjectSnapshot s)
{
    const juce::ScopedLock sl(mutex);
    title.raw() = std::move(s.title);
    srPlay.raw() = s.srPlay;
    srCapture.raw() = s.srCapture;
    // Must come before the new count is stored. The write through raw() bypasses the callback
    // given to channels, so the reset of the default groups is done by hand here.
    if (channels.raw() != s.channels)
        defaultGroups.clear();
    channels.raw() = s.channels;
    recChannel.raw() = s.recChannel;
    customSystem.raw() = s.customSystem;
    filterSampleRates.raw() = std::move(s.filterSampleRates);
    record.raw() = std::move(s.record);
    playback.raw() = std::move(s.playback);
    miccalpoints = std::move(s.miccalpoints);
    miccalfile.raw() = std::move(s.miccalfile);
    measurements = std::move(s.measurements);
    chdata = std::move(s.chdata);
    chfilters = std::move(s.chfilters);
    chtargets = std::move(s.chtargets);
    chinfomap = std::move(s.chinfomap);
    roomType.raw() = s.roomType;
    deletedMicIds.raw() = std::move(s.deletedMicIds);
    topology = std::move(s.topology);
    channelconfig = std::move(s.channelconfig);
    filterCreationDate.raw() = std::move(s.filterCreationDate);
    filterCreationTime.raw() = std::move(s.filterCreationTime);
    gainDelayInFilter.raw() = s.gainDelayInFilter;
}

// Microphone calibration, topology and the scalar properties survive this; only the channel and
// measurement maps and the chart configuration are reset.
void OvrinDocument::clear()
{
    const juce::ScopedLock sl(mutex);
    // Has to be read before the maps are emptied. The chart configuration is left out because it
    // is view state and does not count as a change to the project.
    const bool hadEntries = !chtargets.empty() || !measurements.empty() || !chdata.empty() ||
                            !chfilters.empty() || !chinfomap.empty();
    chtargets.clear();
    measurements.clear();
    chdata.clear();
    chfilters.clear();
    chinfomap.clear();
    if (hadEntries)
        markModified();
    channelconfig.groups.clear();
    channelconfig.activeGroupId = 0;
    channelconfig.filterConfig = {};
    channelconfig.impulseConfig = {};
}

// Creates the channel's entry when there is none, which the attenuation, subwoofer and no-EQ
// setters do not do; they have no effect until a channel has been mapped here.
void OvrinDocument::setChannelMapping(uint32_t channel, uint32_t output, const juce::String& name)
{
    const juce::ScopedLock sl(mutex);
    auto& info = chinfomap[channel];
    markModified();
    info.output = output;
    // An empty name changes the output alone and keeps the name stored earlier.
    if (name.isNotEmpty())
        info.name = name.toStdString();
}

// An unmapped channel and a mapped one without a name both give an empty string, which is what
// getChannelLabel tests for. toStdString stored the name as UTF-8, so it is read back as UTF-8.
juce::String OvrinDocument::getChannelName(uint32_t channel) const
{
    const juce::ScopedLock sl(mutex);
    const auto it = chinfomap.find(channel);
    return it == chinfomap.end() ? juce::String() : juce::String::fromUTF8(it->second.name.c_str());
}

namespace
{
// Shared by the setters of single information fields; field is a pointer to the member to change.
// The caller holds the document lock. Storing an equal value leaves the modified flag alone.
template <typename Map, typename Field, typename Value>
void setInfoField(Map& map, uint32_t channel, Field field, Value value, ModifiedFlag& modified)
{
    // Only channels the mapping page created are changed; a missing entry is left missing.
    const auto it = map.find(channel);
    if (it == map.end())
        return;
    auto& target = it->second.*field;
    if (target == value)
        return;
    target = value;
    modified.store(true);
}

// The type of fallback decides the return type, so callers pass 0.0f or false rather than a plain
// 0. The caller holds the document lock.
template <typename Map, typename Field, typename Value>
Value getInfoField(const Map& map, uint32_t channel, Field field, Value fallback)
{
    const auto it = map.find(channel);
    return it == map.end() ? fallback : it->second.*field;
}
} // namespace

juce::String OvrinDocument::getChannelLabel(uint32_t channel) const
{
    const auto name = getChannelName(channel);
    return name.isNotEmpty() ? name : "Channel " + juce::String(channel + 1);
}

float OvrinDocument::getChannelAttenuation(uint32_t channel) const
{
    const juce::ScopedLock sl(mutex);
    return getInfoField(chinfomap, channel, &TargetInfo::attenuation, 0.0f);
}

void OvrinDocument::setChannelAttenuation(uint32_t channel, float attenuation)
{
    const juce::ScopedLock sl(mutex);
    setInfoField(chinfomap, channel, &TargetInfo::attenuation, attenuation, modified);
}

bool OvrinDocument::isSubwoofer(uint32_t channel) const
{
    const juce::ScopedLock sl(mutex);
    return getInfoField(chinfomap, channel, &TargetInfo::isSubwoofer, false);
}

void OvrinDocument::setSubwoofer(uint32_t channel, bool subwoofer)
{
    const juce::ScopedLock sl(mutex);
    setInfoField(chinfomap, channel, &TargetInfo::isSubwoofer, subwoofer, modified);
}

bool OvrinDocument::isNoEq(uint32_t channel) const
{
    const juce::ScopedLock sl(mutex);
    return getInfoField(chinfomap, channel, &TargetInfo::isNoEq, false);
}

void OvrinDocument::setNoEq(uint32_t channel, bool noEq)
{
    const juce::ScopedLock sl(mutex);
    setInfoField(chinfomap, channel, &TargetInfo::isNoEq, noEq, modified);
}

void OvrinDocument::clearChannelInfo()
{
    const juce::ScopedLock sl(mutex);
    if (!chinfomap.empty())
        markModified();
    chinfomap.clear();
}

bool OvrinDocument::hasMeasurements() const
{
    const juce::ScopedLock sl(mutex);
    return !measurements.empty();
}

// The map iterates in key order, so no sort is needed. The list is a copy: an id in it may be gone
// by the time it is looked up, and getMeasurement then returns null.
std::vector<uint32_t> OvrinDocument::getMeasurementIds() const
{
    const juce::ScopedLock sl(mutex);
    std::vector<uint32_t> ids;
    ids.reserve(measurements.size());
    for (const auto& entry : measurements)
        ids.push_back(entry.first);
    return ids;
}

// The returned pointer shares ownership, so the measurement stays alive for the caller even if it
// is removed from the project afterwards.
MultiChannelMeasurement::Ptr OvrinDocument::getMeasurement(uint32_t id) const
{
    const juce::ScopedLock sl(mutex);
    const auto it = measurements.find(id);
    return it == measurements.end() ? nullptr : it->second;
}

void OvrinDocument::setMeasurement(const MultiChannelMeasurement::Ptr& measurement, uint32_t id)
{
    const juce::ScopedLock sl(mutex);
    markModified();
    measurements[id] = measurement;
}

bool OvrinDocument::removeMeasurement(uint32_t id)
{
    const juce::ScopedLock sl(mutex);
    markModified();
    if (measurements.erase(id) == 0)
        return false;
    // Runs after the erase, so the hook sees the project without the measurement. It may call back
    // into this document on the same thread because the lock is recursive; other threads wait
    // until it returns.
    if (const auto& hook = measurementRemovedHook())
        hook(*this);
    return true;
}

ChannelData::Ptr OvrinDocument::getChannelData(uint32_t channel) const
{
    const juce::ScopedLock sl(mutex);
    const auto it = chdata.find(channel);
    return it == chdata.end() ? nullptr : it->second;
}

void OvrinDocument::setChannelData(ChannelData* data, uint32_t channel)
{
    const juce::ScopedLock sl(mutex);
    markModified();
    chdata[channel] = data;
}

void OvrinDocument::removeChannelData(uint32_t channel)
{
    const juce::ScopedLock sl(mutex);
    markModified();
    chdata.erase(channel);
}

std::map<uint32_t, ChannelFilters::Ptr> OvrinDocument::getAllChannelFilters() const
{
    const juce::ScopedLock sl(mutex);
    return chfilters;
}

// The returned reference does not keep the record alive. It stays usable as long as the map, or
// another holder of the pointer, keeps the record; clear and restoreSnapshot drop the map's share.
ChannelFilters& OvrinDocument::getChannelFilters(uint32_t channel)
{
    const juce::ScopedLock sl(mutex);
    auto& entry = chfilters[channel];
    if (entry == nullptr)
        entry = new ChannelFilters();
    return *entry;
}

// On false, target is left untouched, so a caller can fill it with defaults beforehand.
bool OvrinDocument::getChannelTarget(uint32_t channel, ovrintoolbox::targetParamS& target) const
{
    const juce::ScopedLock sl(mutex);
    const auto it = chtargets.find(channel);
    if (it == chtargets.end())
        return false;
    target = it->second;
    return true;
}

void OvrinDocument::setChannelTarget(uint32_t channel, const ovrintoolbox::targetParamS& target)
{
    const juce::ScopedLock sl(mutex);
    markModified();
    chtargets[channel] = target;
}

std::vector<ovrintoolbox::targetBreakPointS> OvrinDocument::getMicCalibration() const
{
    const juce::ScopedLock sl(mutex);
    return miccalpoints;
}

void OvrinDocument::setMicCalibration(const std::vector<ovrintoolbox::targetBreakPointS>& points,
                                      const juce::File& file)
{
    const juce::ScopedLock sl(mutex);
    // The size test must come first: std::equal with three iterators would otherwise read past the
    // end of a shorter stored list. Frequencies and gains are compared exactly, so the smallest
    // difference counts as a change.
    const bool same =
        points.size() == miccalpoints.size() &&
        std::equal(points.begin(), points.end(), miccalpoints.begin(),
                   [](const auto& a, const auto& b) { return a.freq == b.freq && a.gain == b.gain; });
    if (!same)
        markModified();
    miccalpoints = points;
    miccalfile = file;
}

void OvrinDocument::clearMicCalibration()
{
    const juce::ScopedLock sl(mutex);
    if (!miccalpoints.empty())
        markModified();
    miccalpoints.clear();
    // Written through raw() so that the points alone decide whether the project becomes modified.
    miccalfile.raw() = juce::File();
}

void OvrinDocument::stampFilterCreationTime()
{
    const juce::ScopedLock sl(mutex);
    markModified();
    // Read once for both texts, so date and time cannot fall on different sides of midnight.
    const auto now = juce::Time::getCurrentTime();
    filterCreationDate = now.formatted("%d-%m-%Y");
    filterCreationTime = now.formatted("%H:%M:%S");
}

// Stored rates 192000, 48000, 96000 and 176400 become 96000, 48000, 96000 and 88200; the second
// 96000 is dropped and the result is 48000, 88200, 96000.
std::vector<uint32_t> OvrinDocument::getFilterDesignRates() const
{
    std::vector<uint32_t> result;
    for (uint32_t rate : filterSampleRates.get())
    {
        while (rate > 96000)
            rate /= 2;
        if (std::find(result.begin(), result.end(), rate) == result.end())
            result.push_back(rate);
    }
    // hasDesignedFilters takes the front element as the lowest rate and depends on this order.
    std::sort(result.begin(), result.end());
    return result;
}

// Looks at the lowest design rate alone; a channel with filters only at higher rates does not
// count. Either phase variant is enough. Not const, since getChannelFilters adds an empty record
// for a channel that has none.
bool OvrinDocument::hasDesignedFilters()
{
    const auto rates = getFilterDesignRates();
    if (rates.empty())
        return false;
    const juce::ScopedLock sl(mutex);
    const uint32_t channelCount = channels.raw();
    for (uint32_t channel = 0; channel < channelCount; ++channel)
    {
        auto& filters = getChannelFilters(channel).filters;
        const auto it = filters.find(rates.front());
        if (it != filters.end() &&
            (it->second->mixedPhaseFIIR != nullptr || it->second->minPhaseFIIR != nullptr))
            return true;
    }
    return false;
}

// Going through getChannelFilters gives a channel without a record a new one, so a channel that
// was never designed is listed as well. Records at or above the channel count are ignored.
std::vector<uint32_t> OvrinDocument::getOutOfDateChannels()
{
    const juce::ScopedLock sl(mutex);
    std::vector<uint32_t> outOfDate;
    const uint32_t channelCount = channels.raw();
    for (uint32_t channel = 0; channel < channelCount; ++channel)
        if (!getChannelFilters(channel).valid)
            outOfDate.push_back(channel);
    return outOfDate;
}

juce::String OvrinDocument::describeOutOfDateFilters(const juce::String& optimizeAction)
{
    const auto outOfDate = getOutOfDateChannels();
    if (outOfDate.empty())
        return {};
    juce::StringArray names;
    for (const auto channel : outOfDate)
        names.add(getChannelLabel(channel));
    // The last name is split off to be joined with "and": Left, Right, Sub gives "Left, Right and
    // Sub", while a single name stands alone. The early return above guarantees that there is one
    // to remove.
    const auto last = names.strings.removeAndReturn(names.size() - 1);
    const auto listed = names.isEmpty() ? last : names.joinIntoString(", ") + " and " + last;
    return "The filters of " + listed + " are out of date: the design has changed since they were made. \"" +
           optimizeAction + "\" makes them new.";
}

// The member pointer lets one method serve the different override fields of the results record.
bool OvrinDocument::setDelayGainOverride(uint32_t channel, float ChannelData::*field, float value)
{
    const juce::ScopedLock sl(mutex);
    const auto data = getChannelData(channel);
    if (data == nullptr || (*data).*field == value)
        return false;
    (*data).*field = value;
    markModified();
    // With the option off, the overrides are not part of the filters, so filters already designed
    // remain valid.
    if (gainDelayInFilter.raw())
        getChannelFilters(channel).valid = false;
    return true;
}

void OvrinDocument::clearQuickValidationData()
{
    const juce::ScopedLock sl(mutex);
    const uint32_t channelCount = channels.raw();
    for (auto& entry : measurements)
    {
        auto& measurement = *entry.second;
        // Taken while the document lock is held. Code that needs both locks must take them in this
        // order, or two threads can block each other.
        const juce::ScopedLock measurementLock(measurement.lock);
        for (uint32_t channel = 0; channel < channelCount; ++channel)
        {
            const auto it = measurement.channels.find(channel);
            if (it == measurement.channels.end() || it->second == nullptr)
                continue;
            ovrintoolbox::releaseVector(it->second->qvimpresp);
            ovrintoolbox::releaseVector(it->second->qvspectrum);
        }
    }
    for (uint32_t channel = 0; channel < channelCount; ++channel)
    {
        const auto it = chdata.find(channel);
        if (it == chdata.end())
            continue;
        ovrintoolbox::releaseVector(it->second->avgQVImpResp);
        ovrintoolbox::releaseVector(it->second->avgQVSpectrum);
    }
}

ChannelsContainerConfig OvrinDocument::getChannelConfig() const
{
    const juce::ScopedLock sl(mutex);
    return channelconfig;
}

void OvrinDocument::setChannelConfig(const ChannelsContainerConfig& config)
{
    const juce::ScopedLock sl(mutex);
    channelconfig = config;
}

// Builds the groups on first request and keeps them until the channel count changes. Group numbers
// start at 0 but the channels inside start at 1.
ChannelGroups OvrinDocument::getDefaultChannelGroups()
{
    const juce::ScopedLock sl(mutex);
    if (defaultGroups.empty())
    {
        switch (channels.raw())
        {
        case 1:
            defaultGroups = {{0, {1}}};
            break;
        case 2:
        // With three channels the first two form a group and the third belongs to none; likewise
        // channels 3 and 4 are in no group for six or eight.
        case 3:
            defaultGroups = {{0, {1, 2}}};
            break;
        case 6:
            defaultGroups = {{0, {1, 2}}, {1, {5, 6}}};
            break;
        case 8:
            defaultGroups = {{0, {1, 2}}, {1, {5, 6}}, {2, {7, 8}}};
            break;
        // Other counts, such as 4, have no built-in grouping; the result stays empty unless
        // setDefaultChannelGroups supplies one.
        default:
            break;
        }
    }
    return defaultGroups;
}

// Passing empty groups brings the built-in grouping back, because the next getDefaultChannelGroups
// fills an empty list again.
void OvrinDocument::setDefaultChannelGroups(const ChannelGroups& groups)
{
    const juce::ScopedLock sl(mutex);
    defaultGroups = groups;
}

// Takes no lock and affects every document, so it has to be called before other threads can remove
// measurements.
void OvrinDocument::setMeasurementRemovedHook(std::function<void(OvrinDocument&)> hook)
{
    measurementRemovedHook() = std::move(hook);
}
} // namespace ovrin

namespace ovrin
{
void OvrinDocument::repairAfterLoad()
{
    const juce::ScopedLock sl(mutex);

    // Playback rate from the length of the first channel's averaged spectrum.
    if (!chdata.empty() && chdata.begin()->first == 0 && chdata.begin()->second != nullptr)
    {
        // A transform of even length n over real samples has n / 2 + 1 distinct bins, so a length
        // of 65536 would give 32769.
        const auto bins = [](uint32_t rate)
        {
            return spectrumTransformLength(rate) / 2 + 1;
        };
        const int32_t length = chdata.begin()->second->avgSpectrum.size;
        // A stored rate that already fits is kept, even if another standard rate would give the
        // same length.
        if (length != bins(srPlay.raw()))
        {
            // The first standard rate with a matching length wins; when none matches, the stored
            // rate stays.
            for (const uint32_t rate : utility::standardSampleRates())
            {
                if (bins(rate) != length)
                    continue;
                if (rate != srPlay.raw())
                    markModified();
                srPlay.raw() = rate;
                break;
            }
        }
    }

    // Groups of one channel each, listed out of channel order, are renumbered in channel order.
    auto& groups = channelconfig.groups;
    // Also true when there are no groups at all; order is then empty, counts as sorted, and
    // nothing changes.
    const bool singles =
        std::all_of(groups.begin(), groups.end(), [](const auto& g) { return g.second.size() <= 1; });
    if (singles)
    {
        std::vector<uint32_t> order;
        for (const auto& group : groups)
            order.insert(order.end(), group.second.begin(), group.second.end());
        // Groups holding 3, 1 and 2 in turn become group 0 with 1, group 1 with 2 and group 2 with
        // 3. Empty groups add nothing to order and vanish in the rebuild. A list already in order
        // keeps its group numbers, gaps included.
        if (!std::is_sorted(order.begin(), order.end()))
        {
            std::sort(order.begin(), order.end());
            groups.clear();
            for (uint32_t i = 0; i < order.size(); ++i)
                groups[i] = {order[i]};
        }
    }
}
} // namespace ovrin
