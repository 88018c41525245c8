/*
 * Runs a simulated audio device behind a loopback TCP port, with switchable faults in what it
 * sends. One thread accepts connections, and each connection gets a thread that decodes frames and
 * passes them to handleFrame. A query that reaches handleRequest is answered from the state by
 * replyFor, then goes through reply and answer to writeFrame, and a fault can replace, delay or
 * drop it on the way. The member lock guards state, faults and the client list; a client's
 * sendLock keeps frames from mixing on its socket. Neither the sleeps nor the socket writes here
 * happen under the member lock.
 */
#include "TcpDeviceSimulator.h"

#include "RoomMicrophoneSource.h"
#include "SimDeviceState.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace velumo::tcpsim
{
namespace
{
using Clock = std::chrono::steady_clock;

/** Every message name the device knows, framed or not (only framed ones travel). */
constexpr const char* knownMessages[] = {"ovrinio.Request",
                                         "ovrinio.ProtocolInfo",
                                         "ovrinio.Unit",
                                         "ovrinio.OperationModeInfo",
                                         "ovrinio.TopologyInfo",
                                         "ovrinio.StimulusInfo",
                                         "ovrinio.ActiveFilterSlot",
                                         "ovrinio.StartStimulus",
                                         "ovrinio.StopStimulus",
                                         "ovrinio.Volume",
                                         "ovrinio.ChannelAttenuation",
                                         "ovrinio.LoadFilter",
                                         "ovrinio.FilterChannel",
                                         "ovrinio.FilterData",
                                         "ovrinio.FilterDataChunk",
                                         "ovrinio.DownloadCancelled",
                                         "ovrinio.RemoveFilter",
                                         "ovrinio.FilteringState",
                                         "ovrinio.StimulusState",
                                         "ovrinio.Acknowledge",
                                         "ovrinio.Ping",
                                         "ovrinio.Pong",
                                         "ovrinio.AudioData"};

bool sendAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0)
    {
        // send may take only part of the data, so the loop goes on with the rest. MSG_NOSIGNAL
        // turns a write to a closed connection into an error; otherwise SIGPIPE could end the
        // process.
        const auto n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Moves a message to the heap, so that replyFor can return different message types through one
// base pointer.
template <typename M> std::unique_ptr<google::protobuf::Message> boxed(M message)
{
    return std::make_unique<M>(std::move(message));
}
} // namespace

TcpDeviceSimulator::TcpDeviceSimulator(SimDeviceConfig c)
    : config(std::move(c)), state(std::make_unique<DeviceState>())
{
    // A source is built from the configured room when none was given, so moveMicrophone can use
    // the pointer without a check.
    if (config.microphone == nullptr)
        config.microphone = std::make_shared<RoomMicrophoneSource>(
            std::make_shared<const simroom::SimulatedRoom>(config.room), config.listeningPosition);
    // A frame carries only the hash of the message name, which cannot be reversed, so the ids are
    // computed once for lookup.
    for (const auto* name : knownMessages)
        namesById[deviceTypeId(name)] = name;
}

TcpDeviceSimulator::~TcpDeviceSimulator()
{
    stop();
}

bool TcpDeviceSimulator::moveMicrophone(int listeningPosition)
{
    return config.microphone->moveTo(listeningPosition);
}

int TcpDeviceSimulator::start(int port)
{
    listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listenFd < 0)
        throw std::runtime_error("tcp-device-sim: cannot create a socket");
    // Lets a fixed port be bound again while connections of an earlier run are still in TIME_WAIT.
    const int yes = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd, 8) != 0)
    {
        ::close(listenFd);
        listenFd = -1;
        throw std::runtime_error("tcp-device-sim: cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    // With port 0 the system picks a free one, so the real number is read back from the socket.
    socklen_t length = sizeof address;
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    listenPort = ntohs(address.sin_port);
    // Must be set before the thread starts: acceptLoop tests it first and would otherwise return
    // at once.
    running = true;
    acceptThread = std::thread([this] { acceptLoop(); });
    return listenPort;
}

void TcpDeviceSimulator::stop()
{
    // Only the first call after a start goes on; a repeated one, such as the destructor's after an
    // explicit stop, returns here.
    if (!running.exchange(false))
        return;
    stopStreaming();
    // The accept thread ends first, so no new client can join the list after the connections are
    // closed.
    acceptThread.join();
    closeConnections();
    std::vector<std::shared_ptr<Client>> all;
    {
        // The list is taken out under the lock but its threads are joined without it. A client
        // thread still sending an answer needs this lock, and joining while holding it would
        // deadlock.
        const std::lock_guard guard(lock);
        all.swap(clients);
    }
    for (auto& c : all)
    {
        if (c->thread.joinable())
            c->thread.join();
        ::close(c->fd);
    }
    ::close(listenFd);
    listenFd = -1;
}

std::string TcpDeviceSimulator::connectionText() const
{
    return "TCP:127.0.0.1:" + std::to_string(listenPort);
}

void TcpDeviceSimulator::setFaults(const SimFaults& faults)
{
    const std::lock_guard guard(lock);
    currentFaults = faults;
}

SimFaults TcpDeviceSimulator::faults() const
{
    const std::lock_guard guard(lock);
    return currentFaults;
}

void TcpDeviceSimulator::acceptLoop()
{
    while (running)
    {
        // The 50 ms limit makes the loop look at running again even when nobody connects, which
        // bounds how long stop waits for it.
        pollfd p{listenFd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd < 0)
            continue;
        // Answers go out in several writes; without this, Nagle's algorithm holds each later write
        // until the host's delayed acknowledgement arrives (about 40 ms per request on loopback).
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Ended connections are collected here, when the next one arrives; those left over are
        // joined and closed by stop.
        reapFinishedClients();
        auto client = std::make_shared<Client>();
        client->fd = fd;
        // Held until the thread member is assigned, so whoever finds the client in the list under
        // this lock can also join its thread.
        const std::lock_guard guard(lock);
        clients.push_back(client);
        client->thread = std::thread([this, client] { clientLoop(client); });
    }
}

void TcpDeviceSimulator::reapFinishedClients()
{
    std::vector<std::shared_ptr<Client>> finished;
    {
        const std::lock_guard guard(lock);
        for (auto it = clients.begin(); it != clients.end();)
        {
            if ((*it)->finished)
            {
                finished.push_back(*it);
                it = clients.erase(it);
            }
            else
            {
                ++it;
            }
        }
    }
    for (auto& c : finished)
    {
        // Joined outside the member lock. The thread set finished as its last step, so the wait is
        // short.
        c->thread.join();
        const std::lock_guard guard(c->sendLock); // an audio packet may still be on its way out
        ::close(c->fd);
        c->fd = -1;
    }
}

void TcpDeviceSimulator::clientLoop(std::shared_ptr<Client> client)
{
    // The device receives by the rules it announces: nothing above its own message limit.
    if (config.messageLimit && *config.messageLimit > 15)
        client->decoder = SimFrameDecoder(std::min<std::size_t>(*config.messageLimit - 15, 32768 - 16));
    // One read may hold part of a frame or several frames; the decoder keeps the remainder between
    // reads.
    std::uint8_t buffer[4096];
    while (running && client->open)
    {
        pollfd p{client->fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const auto n = ::recv(client->fd, buffer, sizeof buffer, 0);
        // Zero means the host closed its side. Like an error, it ends this connection only.
        if (n <= 0)
            break;
        const auto nowMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
        const auto received = client->decoder.push(buffer, std::size_t(n), nowMs);
        // Refused lengths are acknowledged before the frames of the same read, whatever their
        // order on the wire. The text gives the whole message size, header included: a length of
        // 40000 is reported as 40015 bytes. The sum is done in 64 bits and cannot wrap.
        for (const auto length : received.refusedLengths)
            acknowledge(*client, false,
                        "Message of " + std::to_string(15 + std::uint64_t(length)) +
                            " bytes exceeds the limit of " + std::to_string(config.messageLimit.value_or(0)));
        for (const auto& frame : received.frames)
            handleFrame(*client, frame);
    }
    // This only shuts the connection down. The descriptor stays allocated until the thread has
    // been joined, so its number cannot be reused for another connection while this thread still
    // works with it.
    client->close();
    client->finished = true;
}

void TcpDeviceSimulator::closeConnections()
{
    // Works on a snapshot because close waits for sendLock, which a sender may hold for a while;
    // the member lock stays free meanwhile.
    for (auto& c : clientSnapshot())
        c->close();
}

int TcpDeviceSimulator::connectionCount() const
{
    const std::lock_guard guard(lock);
    // Closed clients stay in the list until they are collected, so the list's size would be too
    // high.
    int open = 0;
    for (const auto& c : clients)
        open += c->open ? 1 : 0;
    return open;
}

int TcpDeviceSimulator::framesReceived(const std::string& name) const
{
    const std::lock_guard guard(lock);
    const auto it = state->received.find(name);
    return it == state->received.end() ? 0 : it->second;
}

int TcpDeviceSimulator::badFramesReceived() const
{
    const std::lock_guard guard(lock);
    return state->badFrames;
}

std::optional<Bytes> TcpDeviceSimulator::filterBlock(std::uint32_t slot, std::uint32_t rate) const
{
    const std::lock_guard guard(lock);
    const auto it = state->blocks.find({slot, rate});
    if (it == state->blocks.end())
        return std::nullopt;
    // Returns a copy, which the caller can read without the lock while the stored block changes.
    return it->second;
}

std::vector<ovrinio::FilterChannel> TcpDeviceSimulator::filterChannels(std::uint32_t slot) const
{
    const std::lock_guard guard(lock);
    const auto it = state->channels.find(slot);
    return it == state->channels.end() ? std::vector<ovrinio::FilterChannel>{} : it->second;
}

std::optional<ovrinio::Filter> TcpDeviceSimulator::loadedFilter(std::uint32_t slot) const
{
    const std::lock_guard guard(lock);
    const auto it = state->filters.find(slot);
    if (it == state->filters.end())
        return std::nullopt;
    return it->second;
}

float TcpDeviceSimulator::volume() const
{
    const std::lock_guard guard(lock);
    return state->volume;
}

void TcpDeviceSimulator::setVolume(float v)
{
    const std::lock_guard guard(lock);
    state->volume = v;
}

bool TcpDeviceSimulator::isMeasuring() const
{
    const std::lock_guard guard(lock);
    return state->measuring;
}

bool TcpDeviceSimulator::isPlaying() const
{
    const std::lock_guard guard(lock);
    // The time part needs no reset: it turns false by itself once the clock passes playingUntil.
    return state->streaming || Clock::now() < state->playingUntil;
}

std::vector<float> TcpDeviceSimulator::lastRecording() const
{
    const std::lock_guard guard(lock);
    return state->lastRecording;
}

void TcpDeviceSimulator::writeFrame(Client& client, const google::protobuf::Message& message)
{
    SimFaults f;
    std::uint32_t checksumDelta = 0;
    {
        const std::lock_guard guard(lock);
        // The faults are copied so that the lock is free during the writes and the pause below.
        f = currentFaults;
        // Counts down per frame: a value of 2 spoils the checksums of the next two frames, to
        // whichever client they go.
        if (currentFaults.badChecksumFrames > 0)
        {
            --currentFaults.badChecksumFrames;
            checksumDelta = 1;
        }
    }
    const auto typeId = deviceTypeId(message.GetDescriptor()->full_name());
    // The partial form serializes a message even when required fields are unset.
    const auto frame = encodeSimFrame(typeId, message.SerializePartialAsString(), checksumDelta);

    Bytes out;
    if (f.junkBeforeFrames)
        out.insert(out.end(), {0x00, 0x13, 0x37, 0x42, 0xFF, 0x00});
    if (f.strayPreambleByteBeforeFrames)
        out.push_back(0x21);
    if (f.oversizedLengthBeforeFrames)
    {
        // Announces 32754 payload bytes, which with the 15 header bytes makes 32769, one more than
        // 32768.
        const auto header = encodeSimHeaderOnly(typeId, 32768 - 15 + 1);
        out.insert(out.end(), header.begin(), header.begin() + 7); // preamble and length only
    }
    if (f.negativeLengthBeforeFrames)
    {
        const auto header = encodeSimHeaderOnly(typeId, -5);
        out.insert(out.end(), header.begin(), header.begin() + 7);
    }
    const auto frameStart = out.size();
    out.insert(out.end(), frame.begin(), frame.end());

    // Held across both halves and the pause, so no other frame can slip into the gap of a split
    // one.
    const std::lock_guard guard(client.sendLock);
    if (!client.open)
        return;
    // A negative gap means no split; zero still sends two separate writes.
    if (f.splitGapMs >= 0)
    {
        // The cut is counted from the frame's own start, so it falls inside the frame and not in
        // the junk before it. With 6 junk bytes and a 40-byte frame, the first write has 26 bytes.
        const auto cut = frameStart + frame.size() / 2;
        sendAll(client.fd, out.data(), cut);
        sleepMs(f.splitGapMs);
        sendAll(client.fd, out.data() + cut, out.size() - cut);
        return;
    }
    sendAll(client.fd, out.data(), out.size());
}

void TcpDeviceSimulator::answer(Client& client, const google::protobuf::Message& message)
{
    int delayMs = 0;
    bool cutAndClose = false;
    bool garbled = false;
    {
        const std::lock_guard guard(lock);
        auto& f = currentFaults;
        // The order decides which fault wins. A silent device returns before the counters, so
        // dropAnswers and delayedAnswers are not used up meanwhile.
        if (f.silent)
            return;
        if (f.dropAnswers > 0)
        {
            --f.dropAnswers;
            return;
        }
        garbled = f.garbledAnswers;
        // A positive delayedAnswers counts down to zero, where the delay ends; a negative one
        // never changes and delays every answer that gets this far.
        if (f.answerDelayMs > 0 && f.delayedAnswers != 0)
        {
            delayMs = f.answerDelayMs;
            if (f.delayedAnswers > 0)
                --f.delayedAnswers;
        }
        // Reads and clears the flag in one step under the lock, so one setting cuts one answer.
        cutAndClose = std::exchange(f.closeMidFrame, false);
    }
    if (delayMs > 0)
        sleepMs(delayMs); // the device is busy: nothing else is handled meanwhile
    if (garbled)
    {
        // A length-delimited field that announces more bytes than follow: no message parses it.
        static const char undecodable[] = {0x0A, 0x7F, 0x01};
        // The type id and checksum are right for these bytes, so the frame passes as whole and
        // only parsing its payload fails.
        const auto frame = encodeSimFrame(deviceTypeId(message.GetDescriptor()->full_name()),
                                          std::string_view(undecodable, sizeof undecodable));
        const std::lock_guard guard(client.sendLock);
        if (client.open)
            sendAll(client.fd, frame.data(), frame.size());
        return;
    }
    if (cutAndClose)
    {
        const auto frame = encodeSimFrame(deviceTypeId(message.GetDescriptor()->full_name()),
                                          message.SerializePartialAsString());
        {
            // The inner scope releases sendLock before close, which locks the same non-recursive
            // mutex and would otherwise deadlock.
            const std::lock_guard guard(client.sendLock);
            sendAll(client.fd, frame.data(), frame.size() / 2);
        }
        client.close();
        return;
    }
    writeFrame(client, message);
}

void TcpDeviceSimulator::acknowledge(Client& client, bool ok, const std::string& errorMessage)
{
    ovrinio::Acknowledge ack;
    ack.set_ok(ok);
    if (!errorMessage.empty())
        ack.set_errormessage(errorMessage);
    answer(client, ack);
    const auto f = faults();
    if (f.duplicateAcknowledge)
    {
        sleepMs(f.duplicateAcknowledgeDelayMs);
        // Bypasses answer, so the duplicate does not use up a dropped or delayed answer.
        writeFrame(client, ack);
    }
}

void TcpDeviceSimulator::reply(Client& client, const google::protobuf::Message& message)
{
    const auto f = faults();
    // The text is both switch and message: when it is not empty, each reply becomes a refusal
    // carrying it, ahead of acknowledgeInsteadOfReply.
    if (!f.refuseQueriesWith.empty())
        acknowledge(client, false, f.refuseQueriesWith);
    else if (f.acknowledgeInsteadOfReply)
        acknowledge(client, true);
    else
        answer(client, message);
}

std::vector<std::shared_ptr<TcpDeviceSimulator::Client>> TcpDeviceSimulator::clientSnapshot() const
{
    const std::lock_guard guard(lock);
    // The copied shared pointers keep each Client alive even if it is taken off the list while the
    // caller still sends.
    return clients;
}

void TcpDeviceSimulator::sendToClients(const google::protobuf::Message& message)
{
    // Goes straight to writeFrame, so faults applied in answer, such as silent or garbledAnswers,
    // do not touch these messages, while the framing faults do.
    for (auto& c : clientSnapshot())
        writeFrame(*c, message);
}

void TcpDeviceSimulator::sendRawToClients(const Bytes& bytes)
{
    for (auto& c : clientSnapshot())
    {
        const std::lock_guard guard(c->sendLock);
        // The bytes go out exactly as given, with no frame or fault added.
        if (c->open)
            sendAll(c->fd, bytes.data(), bytes.size());
    }
}

std::unique_ptr<google::protobuf::Message> TcpDeviceSimulator::replyFor(const ovrinio::Request& request) const
{
    // Reads the state and the faults without locking, so the caller must hold the member lock, as
    // handleRequest does.
    const auto& s = *state;
    switch (request.requesttype())
    {
    case ovrinio::Request::RequestType_kGetProtocolInfo:
    {
        ovrinio::ProtocolInfo info;
        info.set_versioninfo(ovrinio::ProtocolVersion_kVersion);
        if (config.messageLimit)
            info.set_messagelimit(*config.messageLimit);
        return boxed(std::move(info));
    }
    case ovrinio::Request::RequestType_kGetUnit:
    {
        // A copy, so that clearing the devices leaves the configured unit intact for later
        // queries.
        auto unit = config.unit;
        if (currentFaults.emptyUnit)
            unit.clear_devices();
        return boxed(std::move(unit));
    }
    case ovrinio::Request::RequestType_kGetTopologyInfo:
    {
        auto topology = config.topology;
        return boxed(std::move(topology));
    }
    case ovrinio::Request::RequestType_kGetStimulusInfo:
    {
        auto info = config.stimulusInfo;
        return boxed(std::move(info));
    }
    case ovrinio::Request::RequestType_kGetVolume:
    {
        ovrinio::Volume volume;
        volume.set_deviceindex(0);
        volume.set_volume(s.volume);
        // The percentage is cut, not rounded: 0.5 gives "50 %" and 0.999 gives "99 %".
        volume.set_description(std::to_string(int(s.volume * 100)) + " %");
        return boxed(std::move(volume));
    }
    case ovrinio::Request::RequestType_kGetChannelAttenuation:
    {
        ovrinio::ChannelAttenuation attenuation;
        attenuation.set_deviceindex(0);
        attenuation.set_channel(request.channel());
        const auto it = s.attenuation.find(request.channel());
        // A channel whose attenuation was never stored reports 0.
        attenuation.set_attenuation(it == s.attenuation.end() ? 0.0f : it->second);
        return boxed(std::move(attenuation));
    }
    case ovrinio::Request::RequestType_kGetActiveFilterSlot:
    {
        ovrinio::ActiveFilterSlot slot;
        slot.set_deviceindex(0);
        slot.set_slotindex(s.activeSlot);
        return boxed(std::move(slot));
    }
    case ovrinio::Request::RequestType_kGetStimulusState:
    {
        ovrinio::StimulusState stimulusState;
        // The same test as isPlaying, written out because that method takes the lock already held
        // here.
        stimulusState.set_isplaying(s.streaming || Clock::now() < s.playingUntil);
        return boxed(std::move(stimulusState));
    }
    case ovrinio::Request::RequestType_kGetFilteringState:
    {
        ovrinio::FilteringState filtering;
        filtering.set_deviceindex(0);
        filtering.set_isfiltering(s.filtering);
        return boxed(std::move(filtering));
    }
    }
    // A request type without a case gives null, which handleRequest turns into a refusal.
    return nullptr;
}

bool TcpDeviceSimulator::takenByOneTimeFault(Client& client, const std::string& kind)
{
    bool refuse = false;
    {
        const std::lock_guard guard(lock);
        // Erasing tests for the fault and uses it up in one step under the lock. Refusal goes
        // first: a kind in both sets is refused now and left unanswered the next time.
        refuse = currentFaults.refuseNext.erase(kind) > 0;
        if (!refuse && currentFaults.ignoreNext.erase(kind) == 0)
            return false;
    }
    // The line is joined into one string before it is written, since several client threads may
    // print here.
    std::cout << ("tcp-device-sim: " + kind + (refuse ? " refused" : " left unanswered") +
                  " by the fault switch\n")
              << std::flush;
    if (refuse)
        acknowledge(client, false, kind + " refused by the device");
    // True tells the caller that the message is dealt with and must not be handled further.
    return true;
}

void TcpDeviceSimulator::handleRequest(Client& client, const ovrinio::Request& request)
{
    // "RequestType_kGetVolume" is the query "GetVolume".
    const auto requestName = ovrinio::Request_RequestType_Name(request.requesttype());
    // Skips the underscore and the k after it: in "RequestType_kGetVolume" the underscore is at
    // 11, so the kind starts at 13.
    if (takenByOneTimeFault(client, requestName.substr(requestName.find('_') + 2)))
        return;
    std::unique_ptr<google::protobuf::Message> answer;
    {
        // Held only while the reply is built. reply and acknowledge take the same lock when they
        // read the faults, so it must be free again before they run.
        const std::lock_guard guard(lock);
        answer = replyFor(request);
    }
    if (answer != nullptr)
        reply(client, *answer);
    else
        acknowledge(client, false, "Unknown request");
}

} // namespace velumo::tcpsim
