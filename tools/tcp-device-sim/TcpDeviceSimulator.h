#pragma once

#include "HearingQueue.h"
#include "MicrophoneSource.h"
#include "ReceivedFilterRecord.h"
#include "SimFrameCodec.h"

#include "ovrinio.pb.h"
#include "simroom/RoomSettings.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velumo::tcpsim
{

/** Misbehaviour the simulated device can be switched to, for tests of the host's protocol code. */
struct SimFaults
{
    /** Answers (replies and acknowledgements) wait this long; for the next delayedAnswers ones
        only, or all of them when delayedAnswers is negative. */
    int answerDelayMs = 0;
    int delayedAnswers = -1;
    /** The next this many answers are not sent at all. */
    int dropAnswers = 0;
    /** From now on no reply or acknowledgement is sent (the unit hangs; pings are still answered
        unless answerPing says otherwise). */
    bool silent = false;
    /** From now on every reply and acknowledgement goes out as a well-formed frame of its type whose
        payload does not decode. */
    bool garbledAnswers = false;
    /** Queries get an Acknowledge with ok true instead of their reply. */
    bool acknowledgeInsteadOfReply = false;
    /** Non-empty: queries are refused with this text. */
    std::string refuseQueriesWith;
    /** Every acknowledgement is sent a second time, this long after the first (0: right behind it). */
    bool duplicateAcknowledge = false;
    int duplicateAcknowledgeDelayMs = 0;
    /** The next this many frames carry a wrong checksum. */
    int badChecksumFrames = 0;
    /** Junk bytes (no preamble in them) before every frame. */
    bool junkBeforeFrames = false;
    /** A lone first preamble byte before every frame. */
    bool strayPreambleByteBeforeFrames = false;
    /** A whole stray preamble and an impossible length word before every frame. */
    bool oversizedLengthBeforeFrames = false;
    bool negativeLengthBeforeFrames = false;
    /** >= 0: every frame goes out in two pieces with this gap between them. */
    int splitGapMs = -1;
    /** The next answer is cut in the middle and the connection closed. */
    bool closeMidFrame = false;
    /** The Unit reply describes no device. */
    bool emptyUnit = false;
    /** Chunk number refuseChunkIndex of each data block (counted from 0) is refused this many times. */
    int refuseChunkIndex = -1;
    int refuseChunkTimes = 0;
    /** Non-empty: the text those chunks are refused with, instead of "Chunk refused". */
    std::string chunkRefusalText;
    /** Non-empty: every LoadFilter is refused with this text. */
    std::string refuseLoadWith;
    /** False: a Ping gets no Pong (the device looks dead to the heartbeat). */
    bool answerPing = true;
    /** Every Pong is followed by this many more that nobody asked for. */
    int extraPongs = 0;
    /** Messages of these full names ("ovrinio.FilterChannel") are counted but never answered. */
    std::set<std::string> unanswered;
    /** The next message of each of these kinds is refused (an Acknowledge with ok false) or never
        answered, once: a command by its message name ("FilteringState"), a query by its request
        name ("GetVolume", RequestType_kGetVolume). */
    std::set<std::string> refuseNext;
    std::set<std::string> ignoreNext;
    /** > 0: the connection is dropped once FilterData message number dropAfterFilterData (counted from
        1 since the last LoadFilter) has arrived, and the unit forgets the unfinished set. Fires once. */
    int dropAfterFilterData = 0;
    /** > 0: the next microphone stream is held once it has sent this many samples (its last packet
        cut short to end there): no packet follows until the host stops the stimulus, so the stop
        ends the stream at that sample whenever it comes. Taken by that stream; a recording that ends
        before it is not held. */
    std::size_t holdStreamAtSample = 0;
};

/** What the simulated device is. */
struct SimDeviceConfig
{
    /** The frame-size limit announced in ProtocolInfo; frames above it are refused. None: absent. */
    std::optional<std::uint32_t> messageLimit = 1024;
    /** The simulated room the device plays into and listens in; its layout gives the outputs. */
    simroom::RoomSettings room;
    /** The microphone's listening position in that room (0: the main position). */
    int listeningPosition = 0;
    ovrinio::Unit unit = defaultUnit(room.layout);
    ovrinio::TopologyInfo topology = defaultTopology();
    StimulusShape stimulus;
    /** Stimulus texts; made from `stimulus` unless a test gives others. */
    ovrinio::StimulusInfo stimulusInfo = defaultStimulusInfo(stimulus);
    /** Samples per AudioData packet (the default fits a 32767-byte frame easily). */
    int audioPacketSamples = 512;
    /** What the microphone hears; the simulated room above when none is given. */
    std::shared_ptr<MicrophoneSource> microphone;
    /** After a stimulus, the microphone goes on streaming (silence) until the stimulus is stopped or
        the device leaves measurement mode, as a unit in measurement mode does; false: the stream
        ends with the recording. */
    bool streamUntilStopped = false;
    /** Non-empty: every filter data block that arrives whole is also written into this folder
        (FilterDataDump.h names the files). */
    std::string filterDataFolder;

    /** The sample rates the simulated unit runs at unless told others (its default is 48000 Hz). */
    static std::vector<std::uint32_t> defaultRates() { return {44100u, 48000u}; }
    /** Rates from a comma-separated list ("44100,48000,96000"): the standard rates, each once, with
        48000 Hz among them; throws std::invalid_argument otherwise. */
    static std::vector<std::uint32_t> parseRates(const std::string& list);

    /** A unit with one device whose output channels are the loudspeakers of the layout. */
    static ovrinio::Unit defaultUnit(simroom::SpeakerLayout layout = simroom::SpeakerLayout::Stereo,
                                     const std::vector<std::uint32_t>& rates = defaultRates());
    /** The IIR sections of the unit's FIIR topology unless told otherwise, and the most it takes. */
    static constexpr int defaultIirSections = 30;
    static constexpr int maxIirSections = 255;
    /** A section count from its decimal text, 1 to maxIirSections; throws std::invalid_argument
        otherwise. */
    static int parseSections(const std::string& text);
    /** One FIIR entry per rate: 1000 FIR taps at 44.1 and 48 kHz, 2000 above, and sections IIR
        sections at every rate. */
    static ovrinio::TopologyInfo defaultTopology(const std::vector<std::uint32_t>& rates = defaultRates(),
                                                 int sections = defaultIirSections);
    static ovrinio::StimulusInfo
    defaultStimulusInfo(const StimulusShape& shape = {},
                        const std::vector<std::uint32_t>& rates = defaultRates());
};

/** A first-generation network sound processor on 127.0.0.1: answers every query, acknowledges
    settings, stimulus and filter download messages, answers Ping with Pong, keeps downloaded filter
    data per slot and rate, and in measurement mode streams the microphone signal of each stimulus
    as AudioData packets in real time. It speaks through its own frame codec. Thread-safe. */
class TcpDeviceSimulator
{
public:
    explicit TcpDeviceSimulator(SimDeviceConfig config = {});
    ~TcpDeviceSimulator();

    /** Listens on 127.0.0.1:port (0: any free port) and returns the port. Throws std::runtime_error. */
    int start(int port = 0);
    void stop();
    int port() const noexcept { return listenPort; }
    /** "TCP:127.0.0.1:<port>". */
    std::string connectionText() const;

    void setFaults(const SimFaults& faults);
    SimFaults faults() const;

    /** Moves the microphone to another listening position of the room for the stimuli that follow
        (a user carrying it between measurements); false for a position it cannot take. */
    bool moveMicrophone(int listeningPosition);

    /** Works out now what the microphone hears of stimulus `kind` at sampleRate played on each of
        `channels` alone, as a stream of that stimulus hears its entries, one after the other, and
        waits for it. A microphone that keeps what it heard (the room's does) then streams those
        entries without working them out while the stream runs: a test whose takes must not depend on
        how fast the machine works out the room hears them in advance. Throws what the microphone
        threw. */
    void hearInAdvance(int kind, double sampleRate, const std::vector<std::uint32_t>& channels);

    /** Closes every client connection, as a device that goes away. */
    void closeConnections();
    /** Sends a message to every client outside any exchange (for example a late reply). */
    void sendToClients(const google::protobuf::Message& message);
    /** Writes raw bytes to every client. */
    void sendRawToClients(const Bytes& bytes);

    // What the device has seen and holds.
    int connectionCount() const;
    int framesReceived(const std::string& fullMessageName) const;
    int badFramesReceived() const;
    std::optional<Bytes> filterBlock(std::uint32_t slot, std::uint32_t sampleRate) const;
    std::vector<ovrinio::FilterChannel> filterChannels(std::uint32_t slot) const;
    /** The filter description of the slot's last LoadFilter, if any. */
    std::optional<ovrinio::Filter> loadedFilter(std::uint32_t slot) const;
    /** The slot's channels and the filters of its whole blocks, decoded by the unit's topology. */
    ReceivedFilterSet receivedFilterSet(std::uint32_t slot) const;
    float volume() const;
    void setVolume(float volume);
    bool isMeasuring() const;
    bool isPlaying() const;
    int audioPacketsSent() const noexcept { return audioPackets.load(); }
    /** Samples of the last microphone recording streamed, for comparing with what arrived. */
    std::vector<float> lastRecording() const;

private:
    struct Client;
    struct DeviceState;

    void acceptLoop();
    void clientLoop(std::shared_ptr<Client> client);
    void handleFrame(Client& client, const SimFrame& frame);
    void handleRequest(Client& client, const ovrinio::Request& request);
    /** Whether a one-time fault of refuseNext or ignoreNext takes the message of this kind; it then
        answers as that fault says and prints a line. Called without `lock` held. */
    bool takenByOneTimeFault(Client& client, const std::string& kind);
    /** The reply to a query, or null for an unknown one. Called with `lock` held. */
    std::unique_ptr<google::protobuf::Message> replyFor(const ovrinio::Request& request) const;
    std::vector<std::shared_ptr<Client>> clientSnapshot() const;
    /** Whether the unit's device lists a filter slot with this index. */
    bool hasFilterSlot(std::uint32_t slot) const;
    void acknowledge(Client& client, bool ok, const std::string& errorMessage = {});
    /** receivedFilterSet with `lock` held. */
    ReceivedFilterSet receivedFilterSetLocked(std::uint32_t slot) const;
    void reply(Client& client, const google::protobuf::Message& message);
    void answer(Client& client, const google::protobuf::Message& message);
    void writeFrame(Client& client, const google::protobuf::Message& message);
    void startStimulus(Client& client, const ovrinio::StartStimulus& start);
    void stopStreaming();
    void stopStreamingLocked();
    /** Joins the threads of clients that have gone and closes their sockets. */
    void reapFinishedClients();
    /** A stimulus sequence as the device plays it: `stimulus` on each listed channel in turn, one
        every `period` samples. */
    struct Sequence
    {
        std::shared_ptr<const std::vector<float>> stimulus;
        std::vector<std::uint32_t> channels;
        std::size_t period = 0;
        double sampleRate = 48000.0;
        /** > 0: the stream is held after this many samples until it is stopped. */
        std::size_t holdAt = 0;
    };
    void streamAudio(std::weak_ptr<Client> client, Sequence sequence);

    SimDeviceConfig config;
    mutable std::mutex lock;
    SimFaults currentFaults;
    std::unique_ptr<DeviceState> state;
    std::map<std::int32_t, std::string> namesById;
    std::vector<std::shared_ptr<Client>> clients;
    std::thread acceptThread;
    HearingQueue hearings; // outlives every stream: joined after audioThread
    std::mutex audioLock; // guards audioThread, which client threads and stop() replace and join
    std::thread audioThread;
    std::atomic<bool> stopAudio{false};
    std::atomic<bool> running{false};
    std::atomic<int> audioPackets{0};
    int listenFd = -1;
    int listenPort = 0;
};

} // namespace velumo::tcpsim
