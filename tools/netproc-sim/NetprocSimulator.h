#pragma once

#include "NetprocWire.h"

#include "simroom/RoomSettings.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace simroom
{
class OfflineRenderer;
class SimulatedRoom;
} // namespace simroom

namespace velumo::netprocsim
{

/** Misbehaviour that shapes what the processor listens on and announces; fixed at start. */
struct NetprocAnnouncement
{
    /** Further answers sent from this host before the processor's own, each with another name
        ("<name> 1", ...) and an endpoint of its own that speaks like the processor. */
    int extraAnswers = 0;
    /** The further answers each list an endpoint of their own that never accepts a connection. */
    bool extraAnswersNeverAccept = false;
    /** Endpoints whose connections are never accepted, listed in every answer ahead of the real
        one. */
    int neverAcceptingEndpoints = 0;
};

/** What the simulated processor is and where it listens. */
struct NetprocConfig
{
    std::string name = "Velumo Sim";
    /** Address the TCP listener and the discovery socket bind to. */
    std::string bindAddress = "127.0.0.1";
    /** TCP port; 0 lets the system pick one. */
    int tcpPort = 0;
    /** UDP port for discovery queries; 0 lets the system pick one, negative: no discovery. */
    int queryPort = 32774;
    /** The endpoints the discovery answer lists; empty: bindAddress and the TCP port. */
    std::vector<std::pair<std::string, int>> advertisedEndpoints;
    /** The address field of the discovery answer; empty: bindAddress. */
    std::string advertisedAddress;

    std::int32_t outputChannels = 6;
    std::int32_t sampleRate = 48000;
    std::int32_t slots = 0;
    float maxChannelAttenuation = 30.0f;

    NetprocAnnouncement announcement;

    /** The room the stimuli are played into, and the microphone's listening position. */
    simroom::RoomSettings room;
    int listeningPosition = 0;
    /** False: stimuli are kept but not rendered through the room. */
    bool renderRoom = true;
};

/** Misbehaviour the processor can be switched to. */
struct NetprocFaults
{
    /** No answer to anything on the TCP link. */
    bool silent = false;
    /** No answer to the capabilities query only. */
    bool silentCaps = false;
    /** Commands are answered with false. */
    bool refuse = false;
    /** Non-empty: a channel mapping of exactly these channels is answered with false, and the
        connection keeps the mapping it held. */
    std::vector<std::int32_t> refusedMapping;
    /** Every TCP answer waits this long first. */
    int answerDelayMs = 0;
    /** The next this many TCP answers are never sent (counted down as requests come). */
    int dropAnswers = 0;
    /** A channel attenuation query is answered after a report of another channel's attenuation that
        nobody asked for, as when a channel is changed at the processor itself. */
    bool otherChannelFirst = false;
    /** Discovery queries are not answered. */
    bool silentDiscovery = false;
    /** Discovery answers wait this long first. */
    int discoveryDelayMs = 0;
    /** Stimuli play until releaseStimulus instead of for their length. */
    bool holdStimuli = false;
    /** Each discovery answer is sent this many times. */
    int answerCopies = 1;
    /** Reads what the host sends at this many bytes per second (0: as fast as it comes), with a
        small receive buffer, so that a large send backs up. */
    int readBytesPerSecond = 0;
};

/** The last stimulus the host sent. */
struct ReceivedStimulus
{
    std::vector<float> samples;
    std::int32_t numChannels = 0;
    bool flag = false;
    std::vector<std::int32_t> channels;
    /** Size of the TCP frame's body in bytes. */
    std::size_t bodyBytes = 0;
    /** The channel mapping the processor held on the stimulus's connection; none when it had taken
        none there (a processor keeps the mapping per connection). */
    std::optional<std::vector<std::int32_t>> mappingInForce;
};

/**
    A network audio processor on the local machine: answers plug-and-play queries (UDP) and speaks
    the velumo events over the message library's TCP framing. Stimuli it is sent "play" for their
    length at its sample rate and are rendered through the simulated room into a recording at the
    listening position; the start and end of each are logged. Every event the host sends is
    recorded for tests, which wait for conditions with waitFor.

    Threads: one for discovery, one accepting connections, one per connection; all end in stop().
*/
class NetprocSimulator
{
public:
    explicit NetprocSimulator(NetprocConfig config);
    ~NetprocSimulator();

    /** Binds and starts the threads; false (with nothing running) when a bind fails. */
    bool start();
    void stop();

    int getTcpPort() const { return tcpPort; }
    /** The UDP frame of the processor's discovery answer, as it sends it. */
    Bytes discoveryAnswerFrame(std::uint32_t randomWord) const;
    int getQueryPort() const { return queryPort; }

    void setFaults(const NetprocFaults& faults);
    /** Receives every log line ("stimulus started ...", "stimulus finished"). Set before start. */
    void setLogger(std::function<void(const std::string&)> logger);

    /** Waits until condition holds (checked after every event), at most timeoutMs. */
    bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000) const;

    // What the host did; any thread.
    std::vector<std::string> receivedEvents() const;
    /** The events received on one connection, the first accepted being 0. */
    std::vector<std::string> receivedEventsOn(int connectionNumber) const;
    int countReceived(const std::string& typeName) const;
    int discoveryAnswers() const;
    std::optional<bool> lastHostSelection() const;
    /** The channel mapping the host sent last, taken or not. */
    std::vector<std::int32_t> lastChannelMapping() const;
    std::optional<ReceivedStimulus> lastStimulus() const;
    /** The recording of the last stimulus at the listening position (empty without a room). */
    std::vector<float> lastRecording() const;
    /** The attenuations the host set, by channel. */
    std::map<std::int32_t, float> attenuations() const;
    void setAttenuation(std::int32_t channel, float value);
    /** Ends a stimulus held by NetprocFaults::holdStimuli. */
    void releaseStimulus();
    int connectionCount() const;
    /** Bytes read from the host's connections so far. */
    std::uint64_t bytesReceived() const;
    bool isPlaying() const;

private:
    struct Connection;
    void discoveryLoop();
    void acceptLoop();
    bool openExtraListeners();
    /** The answer naming endpoints, as sent (the processor's own, then the extra ones). */
    std::vector<Bytes> discoveryAnswerFrames(std::uint32_t randomWord) const;
    void connectionLoop(Connection& connection);
    void handleBody(Connection& connection, const Bytes& body);
    void answer(Connection& connection, const Bytes& body, bool isCommandReply);
    /** Keeps an event the host sent; connectionNumber -1: not on a connection (discovery). */
    void record(const std::string& typeName, int connectionNumber = -1);
    void log(const std::string& line);
    /** Wakes waitFor after a change. Takes the lock: not with it held. */
    void signalChange() const;

    const NetprocConfig config;
    std::unique_ptr<simroom::SimulatedRoom> room;
    std::mutex renderLock;
    std::unique_ptr<simroom::OfflineRenderer> renderer;
    std::atomic<bool> running{false};
    int udpSocket = -1;
    int listenSocket = -1;
    /** Endpoints of the extra answers, served like the main one. */
    std::vector<int> extraListenSockets;
    std::vector<int> extraPorts;
    /** Listeners whose backlog is full, and the connections that fill it. */
    std::vector<int> neverAcceptingSockets;
    std::vector<int> neverAcceptingPorts;
    int tcpPort = 0;
    int queryPort = 0;
    std::thread discoveryThread;
    std::thread acceptThread;
    std::vector<std::unique_ptr<Connection>> connections;

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    mutable std::uint64_t generation = 0;
    NetprocFaults faults;
    std::function<void(const std::string&)> logger;
    std::vector<std::string> events;
    std::map<int, std::vector<std::string>> eventsByConnection;
    int answeredQueries = 0;
    std::uint64_t receivedBytes = 0;
    std::optional<bool> hostSelection;
    std::vector<std::int32_t> channelMapping;
    /** The mapping each connection's processor took last, by connection number. */
    std::map<int, std::vector<std::int32_t>> takenMappings;
    std::optional<ReceivedStimulus> stimulus;
    std::vector<float> recording;
    std::map<std::int32_t, float> channelAttenuations;
    std::chrono::steady_clock::time_point stimulusEnd{};
    bool stimulusLogged = true;
};

} // namespace velumo::netprocsim
