#pragma once

#include "model/DocumentProperty.h"
#include "model/ProjectSnapshot.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <atomic>
#include <functional>

namespace velumo_io
{
class Device;
}

namespace ovrin
{
class IProgressCallback;

/**
    The project document: the one project of the application, shared by reference count and reached
    through OvrinFileManager::getDocument.

    The maps are guarded by one recursive lock, `mutex`: every operation below takes it itself; code
    that reads a map directly holds it. Records in the maps are shared: a DSP job that got a channel's
    record changes its contents without the lock, each job on its own channel. Scalar fields are
    DocumentProperty values that take the same lock. `modified` is sticky: changes raise it, only
    setModified (false) after a successful save or by the sound-setup page clears it.
*/
class OvrinDocument : public juce::FileBasedDocument, public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<OvrinDocument>;
    using target_info_type = TargetInfo;

    OvrinDocument();
    ~OvrinDocument() override;

    // Project file (defined with the file format) ------------------------------------------------

    /** The project file variants used by the load and save jobs, on a worker thread. The load fills
        this document (which nobody else holds yet) and repairs it; the save writes a snapshot taken
        under the lock to a temporary file beside the target and renames it onto the target, so a
        failure or cancellation leaves the old file. A listener that throws TaskCancelledException
        cancels. Errors come back as the result's message, never as exceptions. */
    juce::Result loadDocument(const juce::File& file, IProgressCallback* listener);
    juce::Result saveDocument(const juce::File& file, IProgressCallback* listener);

    /** The repairs after a project load, before anybody else sees the document: the playback rate
        from the stored spectrum length, and channel groups of one channel each put in channel order. */
    void repairAfterLoad();

    /** The document's stored fields as one consistent value, taken under the lock. */
    ProjectSnapshot takeSnapshot() const;
    /** Replaces the stored fields by the snapshot's, under the lock; modified is not touched. */
    void restoreSnapshot(ProjectSnapshot snapshot);

    // Scalars ------------------------------------------------------------------------------------

    /** The project title, also the document title. Any thread. */
    juce::String getDocumentTitle() override;
    void setTitle(const juce::String& newTitle) { title = newTitle; }

    /** True while there are changes that have not been saved. Any thread. */
    bool isModified() const { return modified.load(); }
    /** Plain assignment of the flag, used after a successful save and by the pages. */
    void setModified(bool isNowModified) { modified.store(isNowModified); }
    /** Sets the flag (never clears it). */
    void markModified() { modified.store(true); }
    /** Grows with every change that raises the modified flag; compare two readings to learn whether
        anything changed in between. Any thread. */
    uint64_t getChangeCount() const { return modified.changeCount(); }

    juce::File getLastDocumentOpened() override { return {}; }
    void setLastDocumentOpened(const juce::File&) override {}

    // Maps ---------------------------------------------------------------------------------------

    /** Empties targets, measurements, channel results, filters and channel information (modified
        only when one held an entry) and resets the chart configurations and groups. */
    void clear();

    void setChannelMapping(uint32_t channel, uint32_t output, const juce::String& name);
    juce::String getChannelName(uint32_t channel) const;
    /** The channel's name for messages: its mapped name, or "Channel n" (1-based) without one. */
    juce::String getChannelLabel(uint32_t channel) const;
    float getChannelAttenuation(uint32_t channel) const;
    void setChannelAttenuation(uint32_t channel, float attenuation);
    bool isSubwoofer(uint32_t channel) const;
    void setSubwoofer(uint32_t channel, bool subwoofer);
    bool isNoEq(uint32_t channel) const;
    void setNoEq(uint32_t channel, bool noEq);
    void clearChannelInfo();

    /** Measurements are stored under their listening position, below this bound: the measurement
        limit never reaches it, and a project file holding a higher id is refused on load. */
    static constexpr uint32_t maxMeasurementPositions = 1000;

    /** Whether the project holds any measurement position. */
    bool hasMeasurements() const;
    /** Ids of all measurements, ascending. */
    std::vector<uint32_t> getMeasurementIds() const;
    /** The measurement stored under id, or null. */
    MultiChannelMeasurement::Ptr getMeasurement(uint32_t id) const;
    void setMeasurement(const MultiChannelMeasurement::Ptr& measurement, uint32_t id);
    /** Erases the entry (marks modified even when there was none); when one was erased runs the
        measurement-removed hook with the lock still held. Returns whether one was erased. */
    bool removeMeasurement(uint32_t id);

    /** The channel's averaged results, or null. */
    ChannelData::Ptr getChannelData(uint32_t channel) const;
    void setChannelData(ChannelData* data, uint32_t channel);
    void removeChannelData(uint32_t channel);

    std::map<uint32_t, ChannelFilters::Ptr> getAllChannelFilters() const;
    /** The channel's filters record, created (without marking modified) when missing. */
    ChannelFilters& getChannelFilters(uint32_t channel);

    /** A copy of the channel's target; false when the channel has none. */
    bool getChannelTarget(uint32_t channel, ovrintoolbox::targetParamS& target) const;
    void setChannelTarget(uint32_t channel, const ovrintoolbox::targetParamS& target);

    std::vector<ovrintoolbox::targetBreakPointS> getMicCalibration() const;
    void setMicCalibration(const std::vector<ovrintoolbox::targetBreakPointS>& points,
                           const juce::File& file);
    void clearMicCalibration();

    /** Marks modified and stamps the filter creation date and time with the local time now. */
    void stampFilterCreationTime();

    // Topologies and rates ------------------------------------------------------------------------

    /** Asks the device for each known topology at each standard rate and stores what it accepts;
        then filterSampleRates becomes the rates found. The device is asked without the lock; a
        throwing or refusing device costs only its topology. Message thread. */
    void queryDeviceTopologies(velumo_io::Device* device);
    /** -1 when the topology or rate is absent; the key's value as atoi reads it; the default when
        the key is absent. */
    int getTopologyParameter(const char* topologyName, uint32_t rate, const juce::String& key,
                             int defaultValue) const;
    bool hasTopology(const char* topologyName) const;
    TopologyMap getTopology() const;
    /** Inserts the "FIIR" topology with defaultFirTaps and 30 sections per standard rate, unless
        "FIIR" exists. */
    void setDefaultTopology();
    /** The default FIR length at a rate: 1000 taps at 48000 Hz scaled with the rate, rounded up to a
        multiple of 4. */
    static uint32_t defaultFirTaps(uint32_t rate);

    /** The filter sample rates each halved while above 96000 Hz, without duplicates, ascending. */
    std::vector<uint32_t> getFilterDesignRates() const;
    /** Whether any channel holds a FIIR filter at the lowest design rate. */
    bool hasDesignedFilters();
    /** The channels 0 .. channels - 1 whose filters are not valid (never designed, or designed
        before an edit that changed them), ascending. Any thread. */
    std::vector<uint32_t> getOutOfDateChannels();
    /** Why filters may not leave the project yet: the out-of-date channels by name and what makes
        them new (optimizeAction: the caption of the button that designs them); empty when every
        channel's filters are valid. Any thread. */
    juce::String describeOutOfDateFilters(const juce::String& optimizeAction = "Optimize");
    /** Sets a delay or gain override of the channel's results record (nothing without a record). A
        changed value marks the project modified and, while gainDelayInFilter puts the overrides into
        the filters, the channel's filters out of date. Returns whether it changed. Any thread. */
    bool setDelayGainOverride(uint32_t channel, float ChannelData::*field, float value);
    /** Frees the quick-validation vectors of every measurement and channel result. */
    void clearQuickValidationData();

    // View state (no effect on modified) ---------------------------------------------------------

    ChannelsContainerConfig getChannelConfig() const;
    void setChannelConfig(const ChannelsContainerConfig& config);
    /** The default grouping: group number to 1-based channels; filled by channel count when empty.
        It is reset when the channel count changes. */
    ChannelGroups getDefaultChannelGroups();
    void setDefaultChannelGroups(const ChannelGroups& groups);

    // Hooks set once at start-up by higher layers ------------------------------------------------

    /** Runs after removeMeasurement erased an entry, with the document's lock held (the curve data
        rebuilds its groups and channels there). */
    static void setMeasurementRemovedHook(std::function<void(OvrinDocument&)> hook);
    /** Shows a topology error text; by default an asynchronous warning box on the message thread. */
    static void setTopologyErrorReporter(std::function<void(const juce::String&)> reporter);

    /** The document lock (recursive). */
    juce::CriticalSection mutex;

private:
    ModifiedFlag modified;

public:
    DocumentProperty<juce::String> title;
    DocumentProperty<juce::String> filterCreationDate;
    DocumentProperty<juce::String> filterCreationTime;
    DocumentProperty<uint32_t> srPlay;
    DocumentProperty<uint32_t> srCapture;
    /** Changing the channel count resets the default channel groups. */
    DocumentProperty<uint32_t> channels;
    DocumentProperty<uint32_t> recChannel;
    DocumentProperty<int32_t> roomType;
    DocumentProperty<bool> customSystem;
    DocumentProperty<std::vector<uint32_t>> deletedMicIds;
    DocumentProperty<juce::String> record;
    DocumentProperty<juce::String> playback;
    DocumentProperty<juce::File> miccalfile;
    DocumentProperty<bool> gainDelayInFilter;
    DocumentProperty<std::vector<uint32_t>> filterSampleRates;

    // The maps: hold `mutex` to read or change them directly.
    std::vector<ovrintoolbox::targetBreakPointS> miccalpoints;
    std::map<uint32_t, MultiChannelMeasurement::Ptr> measurements;
    std::map<uint32_t, ChannelData::Ptr> chdata;
    std::map<uint32_t, ChannelFilters::Ptr> chfilters;
    std::map<uint32_t, ovrintoolbox::targetParamS> chtargets;
    std::map<uint32_t, target_info_type> chinfomap;
    TopologyMap topology;

protected:
    juce::Result loadDocument(const juce::File& file) override;
    juce::Result saveDocument(const juce::File& file) override;

private:
    ChannelsContainerConfig channelconfig;
    ChannelGroups defaultGroups;

    JUCE_DECLARE_NON_COPYABLE(OvrinDocument)
};
} // namespace ovrin
