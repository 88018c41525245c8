#pragma once

#include "audio/network/ProcessorReplies.h"
#include "audio/network/VelumoEvents.h"
#include "ipc/TcpConnection.h"

#include <velumo_io/Device.h>
#include <velumo_io/LastErrorText.h>

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

/** How long a processor device waits for its processor. The defaults are the product's. */
struct ProcessorTimeouts
{
    /** Commands that change the processor (channel mapping, stimulus). */
    int commandMs = 2000;
    /** Queries, stop, attenuation. */
    int queryMs = 1000;
    /** Making the connection again. */
    int reconnectMs = 1000;
    /** A stimulus must be handed over within sendBaseMs plus its size at sendBytesPerSecond. */
    int sendBaseMs = 2000;
    int sendBytesPerSecond = 1 << 20;
};

/**
    A network audio processor as a playback device: every operation that talks to the processor sends
    one velumo event on the processor's connection and, where an answer is expected, waits for it for
    a fixed time. The device plays host-generated stimuli, reports whether one plays, and sets and
    reads channel attenuation; it has no inputs and no filter sets.

    A request that the processor does not answer in time, or answers with failure, fails and leaves a
    last-error text, which names that failure alone and is cleared when the host reads it
    (getLastErrorMessage). Requests on one device are serialised; a reply is matched
    by its kind and channel, and one that comes after its request timed out is discarded. When a
    reply could not be told from such a late one, or a send had to be abandoned half-way, the
    connection is made again before the next request, and the host selection last given and the
    last channel mapping the processor took are sent on it first; when that request is a mapping of
    its own and the processor refuses it, the mapping taken before follows ahead of the next request,
    so no request runs there without one. Operations block the caller's thread for at most their wait
    time (a stimulus: its send time plus the command wait); answers arrive on the connection's reader
    thread. The connection is owned by the plug-in.
*/
class VelumoPluginDevice : public velumo_io::Device2
{
public:
    using Timeouts = ProcessorTimeouts;

    explicit VelumoPluginDevice(ovrin::ipc::TcpConnection* connection, Timeouts timeouts = {});
    ~VelumoPluginDevice() override;

    /** Asks the processor what it is and keeps the answer; false when none came within timeoutMs (the
        device then keeps its defaults: name "Velumo", no outputs, no rate). Caller's thread. */
    bool queryCaps(int timeoutMs);
    bool queryCaps() { return queryCaps(timeouts.queryMs); }

    /** Longest time a stimulus of that many bytes may take to be sent. */
    int sendTimeoutMs(std::size_t frameBytes) const;

    const velumo::QueryCapsReply& getCaps() const { return caps; }
    ovrin::ipc::TcpConnection* getConnection() const { return connection; }
    /** Replies discarded as late or unasked-for. */
    int getDiscardedReplyCount() const;
    /** The channel list of the last start. */
    std::vector<std::int32_t> getChannelMap() const;

    /** The host-selection hook of the device registry: sends HostSelection when device is a live
        processor device, ignores any other device. Any thread. */
    static void onHostSelection(velumo_io::Device* device, bool selected);

    // velumo_io::Device
    const char* name() const override;
    unsigned int getCapabilities() const override;
    unsigned int maxNoOfInputChannels() const override { return 0; }
    velumo_io::EResult getInputChannelName(unsigned int, char*, unsigned int) const override;
    unsigned int maxNoOfOutputChannels() const override;
    velumo_io::EResult getOutputChannelName(unsigned int, char*, unsigned int) const override;
    bool enumerateSamplerates(unsigned int index, unsigned int* rate) const override;
    unsigned int defaultSamplerate() const override;
    velumo_io::EResult start(unsigned int rate, const int* channels, unsigned int count,
                             velumo_io::ICaptureCallback* capture) override;
    bool stop() override { return true; }
    velumo_io::EResult playStimulus(const float* samples, unsigned int count, const unsigned int* channels,
                                    unsigned int channelCount,
                                    velumo_io::IStimulusCallback* callback) override;
    velumo_io::EResult playStimulus(EStimulus kind, const unsigned int* channels, unsigned int channelCount,
                                    velumo_io::IStimulusCallback* callback) override;
    void stopStimulus() override;
    bool isStimulusPlaying() const override;
    velumo_io::EResult queryStimulus(EStimulus, unsigned int, char*, unsigned int) override;
    double queryStimulusLatency() const override { return 0.0; }
    unsigned int getNumberOfSlots() const override;
    bool setActiveSlot(unsigned int) override { return false; }
    unsigned int getActiveSlot() const override { return 0; }
    bool enumFilterSets(unsigned int, unsigned int, velumo_io::FilterSet**) const override { return false; }
    velumo_io::EResult loadFilterSetFromPath(unsigned int, const char*) override;
    velumo_io::EResult loadFilterSetFromXML(unsigned int, const char*, unsigned int) override;
    bool discardFilterSet(velumo_io::FilterSet*) override { return false; }
    void setFilteringEnabled(bool) override {}
    bool getFilteringEnabled() override { return false; }
    bool setMasterVolume(float) override { return false; }
    float getMasterVolume(char*, unsigned int) const override { return -1.0f; }
    float getChannelMaxAttenuation() const override;
    bool setChannelAttenuation(unsigned int channel, float attenuation) override;
    float getChannelAttenuation(unsigned int channel) const override;
    velumo_io::EResult getChannelName(EConfiguration, unsigned int, char*, unsigned int) const override;
    velumo_io::EResult getDeviceSettingsPanel(void*) override;
    velumo_io::EResult disposeOfSettingsPanel() override { return velumo_io::Result_kOk; }
    velumo_io::EResult getTopologyInformation(const char* topology, unsigned int rate, char* buffer,
                                              unsigned int size) const override;
    velumo_io::EResult getLastErrorMessage(char* buffer, unsigned int size) const override;

    // velumo_io::Device2
    bool isConnected() const override { return connection != nullptr; }
    velumo_io::EResult loadFilterSetFromPathWithProgress(unsigned int, const char*,
                                                         velumo_io::IProgressCallback*) override;
    velumo_io::EResult loadFilterSetFromXMLWithProgress(unsigned int, const char*, unsigned int,
                                                        velumo_io::IProgressCallback*) override;
    bool discardFilterSetWithProgress(velumo_io::FilterSet*, velumo_io::IProgressCallback*) override
    {
        return false;
    }
    velumo_io::EResult getSerialNumber(char*, unsigned int) const override;

private:
    enum class Outcome
    {
        answered,
        notSent,
        sendFailed,
        noAnswer,
        sessionNotRestored
    };

    /** Sends request and waits up to timeoutMs for the expected reply into reply. Serialised per
        device; the send is bounded by sendLimits. */
    template <typename Reply, typename Request>
    Outcome exchange(const Request& request, Reply& reply, const ExpectedReply& expected, int timeoutMs,
                     const ovrin::ipc::TcpConnection::SendLimits& sendLimits = {}) const;
    /** The send and the wait of exchange, on a connection that is ready. With requestLock held. */
    template <typename Reply, typename Request>
    Outcome sendAndWait(const Request& request, Reply& reply, const ExpectedReply& expected, int timeoutMs,
                        const ovrin::ipc::TcpConnection::SendLimits& sendLimits = {}) const;
    /** Makes the connection again when a reply could be mistaken or the last send was abandoned, and
        restores the session on it; a mapping request goes out without the mapping taken before, which
        follows before the next other request unless the processor takes the new one. Answered when
        the connection is ready for a request, otherwise why it is not. With requestLock held. */
    Outcome readyFor(const ExpectedReply& expected, bool requestIsMapping) const;
    /** A processor keeps the host selection and the channel mapping per connection: on a new one the
        selection last given and, with withMapping, the mapping last taken are sent again. With
        requestLock held. */
    Outcome restoreSession(bool withMapping) const;
    /** Sends the mapping last taken on the current connection; a mapping refused there is forgotten.
        With requestLock held. */
    Outcome restoreMapping() const;
    /** Keeps the host's selection for later connections and sends it. Any thread. */
    void sendSelection(bool selected) const;

    /** A CmdReply command: Result_kOk when answered true; otherwise Result_kFailed with a last error
        naming what. */
    velumo_io::EResult command(const char* what, Outcome outcome, bool value, int timeoutMs) const;
    velumo_io::EResult playSamples(const float* samples, unsigned int count, const unsigned int* channels,
                                   unsigned int channelCount);
    void setLastError(const juce::String& text) const;

    ovrin::ipc::TcpConnection* const connection;
    const Timeouts timeouts;
    std::unique_ptr<ProcessorReplies> replies;
    // Where the connection leads, for making it again; learnt once it is connected.
    mutable juce::String peerHost;
    mutable int peerPort = 0;
    mutable bool sendAbandoned = false;
    // Counts stop requests, so that a stimulus send in progress gives up at once.
    std::atomic<unsigned> stopRequests{0};
    velumo::QueryCapsReply caps;
    std::string nameText{"Velumo"};
    std::vector<std::int32_t> channelMap;
    // The last channel mapping the processor took, given again on a new connection. With requestLock.
    mutable std::optional<std::vector<std::int32_t>> acceptedMapping;
    // The current connection has not been given acceptedMapping yet. With requestLock.
    mutable bool mappingOwed = false;
    mutable std::mutex requestLock;
    // The last host selection sent, held while it is sent. Taken after requestLock, never before it.
    mutable std::mutex sessionLock;
    mutable std::optional<bool> hostSelection;
    mutable velumo_io::LastErrorText lastError;
};

/** Tells the processor on connection whether the host selected it; nothing when connection is null.
    Not answered. Any thread. */
void sendHostSelection(ovrin::ipc::TcpConnection* connection, bool selected);
