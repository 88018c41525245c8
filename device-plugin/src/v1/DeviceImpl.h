#pragma once

#include "DeviceSession.h"
#include "FilterSetsImpl.h"
#include "PluginSettings.h"

#include "tcp/Dispatcher.h"
#include "tcp/MessageHandlers.h"

#include <velumo_io/ICaptureCallback.h>
#include <velumo_io/IProgressCallback.h>
#include <velumo_io/LastErrorText.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ovrinio::v1
{

/** Outcome of one request exchange with the unit. */
struct Exchange
{
    /** A HandlerState, or -1 when the message was not sent; bytesOver > 0 when it was not sent
        because the frame exceeds the unit's message limit by that much. */
    std::int32_t state = -1;
    int bytesOver = 0;
    /** The unit's text of a refusal (empty otherwise). */
    juce::String refusal;

    bool sent() const noexcept { return state >= 0; }
    bool acknowledged() const noexcept { return state == kAcknowledged; }
    bool replied() const noexcept { return state == kReplied; }
    bool refused() const noexcept { return state == kRefused; }
    /** No answer in time, or the connection ended. */
    bool unanswered() const noexcept { return state == kPending || state == kConnectionLost; }
    bool cancelled() const noexcept { return state == kCancelled; }
};

/** The first device of a first-generation unit, as the host sees it. Every operation runs on the
    host's calling thread and blocks it for at most its exchange's deadline; audio packets reach the
    capture callback on the connection's reader thread. */
class DeviceImpl : public velumo_io::Device2, public ovrinio::EventHandler<AudioData>
{
public:
    /** The filter sets of each slot, in the order they were recorded. */
    using SlotTable = std::map<unsigned, std::vector<std::unique_ptr<FilterSetsImpl>>>;

    DeviceImpl(Dispatcher& dispatcher, Unit unit, TopologyInfo topology, StimulusInfo stimulus,
               const std::string& discoveryName, const PluginSettings& settings);
    ~DeviceImpl() override;

    // Identity, channels, rates, texts (answered from what the unit reported at creation).
    const char* name() const override { return deviceName.c_str(); }
    unsigned int getCapabilities() const override;
    unsigned int maxNoOfInputChannels() const override { return 0; }
    velumo_io::EResult getInputChannelName(unsigned int, char*, unsigned int) const override;
    unsigned int maxNoOfOutputChannels() const override;
    velumo_io::EResult getOutputChannelName(unsigned int channel, char* buffer,
                                            unsigned int size) const override;
    bool enumerateSamplerates(unsigned int index, unsigned int* rate) const override;
    unsigned int defaultSamplerate() const override;
    velumo_io::EResult queryStimulus(EStimulus kind, unsigned int rate, char* buffer,
                                     unsigned int size) override;
    double queryStimulusLatency() const override;
    unsigned int getNumberOfSlots() const override;
    velumo_io::EResult getTopologyInformation(const char* topology, unsigned int rate, char* buffer,
                                              unsigned int size) const override;
    velumo_io::EResult getLastErrorMessage(char* buffer, unsigned int size) const override;
    bool isConnected() const override;
    velumo_io::EResult getSerialNumber(char* buffer, unsigned int size) const override;

    /** What getMasterVolume and getChannelAttenuation answer when the unit could not be asked (the
        last error says why): outside every value they report. */
    static constexpr float kUnreadable = -1.0f;
    /** What getActiveSlot answers when the unit could not be asked: no slot. */
    static constexpr unsigned int kNoActiveSlot = ~0u;

    // Operations that talk to the unit.
    velumo_io::EResult start(unsigned int rate, const int* channels, unsigned int count,
                             velumo_io::ICaptureCallback* capture) override;
    bool stop() override;
    velumo_io::EResult playStimulus(const float*, unsigned int, const unsigned int*, unsigned int,
                                    velumo_io::IStimulusCallback*) override;
    velumo_io::EResult playStimulus(EStimulus kind, const unsigned int* channels, unsigned int channelCount,
                                    velumo_io::IStimulusCallback* callback) override;
    void stopStimulus() override;
    bool isStimulusPlaying() const override;
    bool setActiveSlot(unsigned int slot) override;
    unsigned int getActiveSlot() const override;
    bool enumFilterSets(unsigned int slot, unsigned int index, velumo_io::FilterSet** set) const override;
    velumo_io::EResult loadFilterSetFromPath(unsigned int, const char*) override;
    velumo_io::EResult loadFilterSetFromXML(unsigned int slot, const char* xml, unsigned int length) override;
    bool discardFilterSet(velumo_io::FilterSet* set) override;
    void setFilteringEnabled(bool enabled) override;
    bool getFilteringEnabled() override;
    bool setMasterVolume(float volume) override;
    float getMasterVolume(char* buffer, unsigned int size) const override;
    float getChannelMaxAttenuation() const override;
    bool setChannelAttenuation(unsigned int channel, float attenuation) override;
    float getChannelAttenuation(unsigned int channel) const override;
    velumo_io::EResult getChannelName(EConfiguration, unsigned int, char*, unsigned int) const override;
    velumo_io::EResult getDeviceSettingsPanel(void*) override;
    velumo_io::EResult disposeOfSettingsPanel() override;
    velumo_io::EResult loadFilterSetFromPathWithProgress(unsigned int, const char*,
                                                         velumo_io::IProgressCallback*) override;
    velumo_io::EResult loadFilterSetFromXMLWithProgress(unsigned int slot, const char* xml,
                                                        unsigned int length,
                                                        velumo_io::IProgressCallback* progress) override;
    bool discardFilterSetWithProgress(velumo_io::FilterSet* set,
                                      velumo_io::IProgressCallback* progress) override;

    /** Removes a set from its slot: locally only, or after the unit acknowledged RemoveFilter (the
        wait for it ends early when `cancelled` answers true; the set then stays). */
    bool discardFilterSetInternal(velumo_io::FilterSet* set, bool localOnly,
                                  const std::function<bool()>& cancelled = {});

    /** An audio packet from the unit (reader thread). */
    void onEvent(const AudioData& packet) override;

    /** The sample rates the unit's stimulus information listed at creation, ascending. */
    const std::vector<unsigned>& sampleRates() const noexcept { return rates; }

private:
    friend class FilterDownload;

    template <typename M>
    Exchange command(const M& message, int deadlineMs, const std::function<bool()>& cancelled = {}) const;
    template <typename R>
    Exchange query(Request::RequestType type, R& reply, int deadlineMs,
                   std::optional<std::uint32_t> channel = {}) const;

    void setLastError(const juce::String& text) const;
    /** What went wrong in an exchange that did not succeed: the unit's refusal (or that it refused
        `what` without a text), "Connection lost", the bytes over the unit's message limit, or
        "Timeout" ("Timeout sending <what>" when `what` is given). */
    juce::String failureText(const Exchange& exchange, const juce::String& what = {}) const;
    /** The last error of a command the unit did not acknowledge (failureText). */
    void reportUnansweredCommand(const Exchange& exchange) const;
    /** The last error of a volume, slot or filtering exchange that failed, naming its message:
        "Timeout sending <message>", "Connection lost", or the unit's refusal. */
    void reportFailure(const Exchange& exchange, const char* messageName) const;
    /** A message not sent or a wait ended because the connection is gone: the log says so once per
        device. The operation that failed names it in the last error (failureText). */
    void noteConnectionLost(const char* messageName) const;
    bool hasStimulus(int kind, unsigned rate, const std::string** information) const;
    void dropCapture();
    std::uint32_t outputIndexOf(unsigned channelIndex) const;

    Dispatcher& dispatcher;
    const Unit unit;
    const Unit::Device& device;
    const TopologyInfo topologyInfo;
    StimulusInfo stimulusInfo;
    std::vector<unsigned> rates;
    std::string deviceName;
    const PluginSettings& settings;
    std::atomic<unsigned> currentRate{0};

    /** Guards the slot table's lists: the host may list sets on one thread while another downloads
        or discards. Held only briefly, never across an exchange with the unit. */
    mutable std::mutex slotLock;
    /** Serialises the operations that change what the unit holds (download, discard), so a set
        being sent is never discarded under the download. */
    std::mutex slotChangeLock;
    SlotTable slots;
    /** Sets taken out of the slot table, without their coefficients. The host may still read one
        it listed on another thread, or compare a handle it keeps with those it lists, so each
        handle stays valid, and its address unused by a later set, until the device goes. */
    std::vector<std::unique_ptr<FilterSetsImpl>> retiredSets;
    mutable std::atomic<bool> connectionLossLogged{false};

    mutable velumo_io::LastErrorText lastError;

    /** Held by the reader thread while it delivers a packet; stop() takes it to withdraw the
        callback, so no delivery runs once stop() has dropped it. */
    std::mutex captureLock;
    velumo_io::ICaptureCallback* capture = nullptr;
    /** The next packet is the first of a stream (after start, or after a stimulus began): the
        callback's captureStarted comes before it. */
    bool streamStarting = false;
    std::uint64_t packets = 0;
    std::int64_t nextPacketLog = 0;
};

/** Holds one first-generation device and its dispatcher (with the connection). */
class LocalDeviceSession : public DeviceSession
{
public:
    LocalDeviceSession(std::unique_ptr<Dispatcher> dispatcher, std::unique_ptr<DeviceImpl> device);
    ~LocalDeviceSession() override;
    velumo_io::Device2* device() const override { return deviceImpl.get(); }

private:
    std::unique_ptr<Dispatcher> dispatcherOwned;
    std::unique_ptr<DeviceImpl> deviceImpl;
};

/** Largest and smallest message limits taken from a unit; others fall back to the default. */
inline constexpr std::int32_t defaultMessageLimit = 460;
inline constexpr std::int32_t smallestMessageLimit = 64;
inline constexpr std::int32_t largestMessageLimit = 32767;

/** The message limit to use for what a unit announced (bounded), and whether it was taken as is. */
std::int32_t boundedMessageLimit(std::uint32_t announced, bool& adjusted);

} // namespace ovrinio::v1
