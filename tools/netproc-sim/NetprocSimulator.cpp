/*
 * Simulates a playback device on the network: it answers discovery queries over UDP, serves framed
 * commands over TCP and remembers what it received. start() opens the sockets, then runs an accept
 * thread and, if configured, a discovery thread; each accepted connection gets its own thread,
 * which cuts frames out of the stream and passes their bodies to handleBody(). These threads share
 * events, faults and stimulus state under one mutex and raise a generation counter, so that
 * waitFor() can sleep until something changes. stop() joins the threads before it closes the
 * sockets they use.
 */
#include "NetprocSimulator.h"

#include "simroom/OfflineRenderer.h"
#include "simroom/SimulatedRoom.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace velumo::netprocsim
{
namespace
{
// A length above this is taken as a false match of the magic word. Without the limit, a stray
// length could make a connection collect up to 4 GiB before it looked for the next frame.
constexpr std::size_t maxBody = 64u * 1024u * 1024u;
// The loops read running between polls, so this is about how long an idle thread needs to notice
// stop().
constexpr int pollMs = 50;

// Writes the port really bound to boundPort, so that port 0, meaning any free port, can be
// advertised afterwards. The address must be numeric IPv4, since inet_pton resolves no names. On
// failure fd stays open and the caller closes it.
bool bindSocket(int fd, const std::string& address, int port, int& boundPort)
{
    // Lets a fixed port be bound again while connections of an earlier run are still in TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1)
        return false;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return false;
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    boundPort = ntohs(a.sin_port);
    return true;
}

// Also true when the peer hung up or the socket failed, since poll counts those events too; the
// recv that follows then reports the end. A timeout gives false.
bool readable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

bool isLoopback(const std::string& address)
{
    return address.rfind("127.", 0) == 0;
}

/** A listener at address whose one-place backlog is filled by a connection of its own, so that
    further connections are never accepted (their handshakes are dropped). -1 on failure. */
int openNeverAcceptingListener(const std::string& address, int& port, int& filler)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || !bindSocket(fd, address, 0, port) || ::listen(fd, 0) != 0)
    {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    filler = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (filler < 0 || ::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    {
        ::close(fd);
        if (filler >= 0)
            ::close(filler);
        return -1;
    }
    return fd;
}

// send may take only part of a large frame, so the loop goes on from the first unsent byte.
// MSG_NOSIGNAL makes a closed peer return false here instead of raising SIGPIPE, which would end
// the process.
bool sendAll(int fd, const Bytes& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size())
    {
        const auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += std::size_t(n);
    }
    return true;
}

// Built byte by byte, so neither the alignment of p nor the host's byte order matters: 10 02 00 00
// in hex gives 0x0210, which is 528. The caller must make sure that four bytes are there.
std::uint32_t readLE(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// An event with a branch in handleBody() must be listed here too; otherwise its name is never
// found and the branch is not reached.
const char* const eventNames[] = {"velumo::QueryCaps",
                                  "velumo::ChannelMapping",
                                  "velumo::PlayStimuli",
                                  "velumo::StopStimuli",
                                  "velumo::QueryStimuliPlaying",
                                  "velumo::ChannelAttenuation",
                                  "velumo::QueryChannelAttenuation",
                                  "velumo::HostSelection",
                                  "velumo::UpdateSlots"};

// Ids are computed from names, so the search compares the id of each known name. An id outside the
// table, say 7, becomes "unknown:7", which handleBody() records without replying.
std::string nameOfEvent(std::int32_t id)
{
    for (const char* name : eventNames)
        if (eventIdOf(name) == id)
            return name;
    return "unknown:" + std::to_string(id);
}
} // namespace

// Held through a unique_ptr, so that the reference its thread works on stays valid while the
// vector of connections grows. The socket is closed in stop(), not when the reading loop ends, so
// the descriptor cannot be reused for another socket while this entry still names it.
struct NetprocSimulator::Connection
{
    int fd = -1;
    // The index in connections at the time of accepting. It stays unique until stop(), as entries
    // are not removed earlier, and is the key for events and taken mappings.
    int number = 0;
    std::thread thread;
    std::mutex sendLock;
};

// Without renderRoom, room stays null and a stimulus is acknowledged but produces no recording.
NetprocSimulator::NetprocSimulator(NetprocConfig c) : config(std::move(c))
{
    if (config.renderRoom)
        room = std::make_unique<simroom::SimulatedRoom>(config.room);
}

NetprocSimulator::~NetprocSimulator()
{
    stop();
}

// The sockets and ports must be complete before the threads start, because the threads read them
// without the lock. Each failure goes through stop(), which closes whatever was opened up to that
// point.
bool NetprocSimulator::start()
{
    listenSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listenSocket < 0 || !bindSocket(listenSocket, config.bindAddress, config.tcpPort, tcpPort) ||
        ::listen(listenSocket, 8) != 0)
    {
        stop();
        return false;
    }
    if (!openExtraListeners())
    {
        stop();
        return false;
    }
    // A negative queryPort turns discovery off; 0 takes any free port, which bindSocket reports in
    // queryPort.
    if (config.queryPort >= 0)
    {
        udpSocket = ::socket(AF_INET, SOCK_DGRAM, 0);
        // Queries are broadcast: the socket listens on every address of the host. On loopback each
        // address is a host of its own.
        const std::string udpAddress = isLoopback(config.bindAddress) ? config.bindAddress : "0.0.0.0";
        if (udpSocket < 0 || !bindSocket(udpSocket, udpAddress, config.queryPort, queryPort))
        {
            stop();
            return false;
        }
    }
    running = true;
    acceptThread = std::thread([this] { acceptLoop(); });
    if (udpSocket >= 0)
        discoveryThread = std::thread([this] { discoveryLoop(); });
    return true;
}

// Works after a partial start and when called again, since each step checks for a joinable thread
// or an open descriptor. The lock is not held, because the threads being joined need it to finish.
void NetprocSimulator::stop()
{
    running = false;
    if (acceptThread.joinable())
        acceptThread.join();
    if (discoveryThread.joinable())
        discoveryThread.join();
    // With the accept thread joined, connections no longer grows and can be walked without the
    // lock. The shutdown wakes a thread that waits in poll or is stuck in send, so that the join
    // does not hang on a peer that has stopped reading.
    for (auto& connection : connections)
    {
        ::shutdown(connection->fd, SHUT_RDWR);
        if (connection->thread.joinable())
            connection->thread.join();
        ::close(connection->fd);
    }
    connections.clear();
    for (int* fd : {&listenSocket, &udpSocket})
        if (*fd >= 0)
        {
            ::close(*fd);
            *fd = -1;
        }
    for (auto* list : {&extraListenSockets, &neverAcceptingSockets})
    {
        for (const int fd : *list)
            ::close(fd);
        list->clear();
    }
    extraPorts.clear();
    neverAcceptingPorts.clear();
}

// Ports are collected here for the discovery answers. On failure the sockets already in the lists
// stay there, and start() releases them through stop().
bool NetprocSimulator::openExtraListeners()
{
    // A listener whose backlog is full: kept with the connection that fills it.
    const auto openNeverAccepting = [this](std::vector<int>& ports)
    {
        int port = 0;
        int filler = -1;
        const int fd = openNeverAcceptingListener(config.bindAddress, port, filler);
        if (fd < 0)
            return false;
        neverAcceptingSockets.push_back(fd);
        neverAcceptingSockets.push_back(filler);
        ports.push_back(port);
        return true;
    };
    for (int i = 0; i < config.announcement.extraAnswers; ++i)
    {
        if (config.announcement.extraAnswersNeverAccept)
        {
            if (!openNeverAccepting(extraPorts))
                return false;
            continue;
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int port = 0;
        if (fd < 0 || !bindSocket(fd, config.bindAddress, 0, port) || ::listen(fd, 8) != 0)
        {
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        extraListenSockets.push_back(fd);
        extraPorts.push_back(port);
    }
    for (int i = 0; i < config.announcement.neverAcceptingEndpoints; ++i)
        if (!openNeverAccepting(neverAcceptingPorts))
            return false;
    return true;
}

void NetprocSimulator::setFaults(const NetprocFaults& f)
{
    const std::lock_guard guard(lock);
    faults = f;
}

void NetprocSimulator::setLogger(std::function<void(const std::string&)> l)
{
    const std::lock_guard guard(lock);
    logger = std::move(l);
}

// The logger is copied under the lock and called outside it, so that it may use the getters, which
// take the same non-recursive mutex.
void NetprocSimulator::log(const std::string& line)
{
    std::function<void(const std::string&)> l;
    {
        const std::lock_guard guard(lock);
        l = logger;
    }
    if (l)
        l(line);
    signalChange();
}

// Returns what the condition gives, testing it once more at the deadline. If the generation is 5
// before the check and an event makes it 6 meanwhile, the wait ends at once and the condition is
// tested again. A condition that turns true through time alone, such as the end of isPlaying(), is
// noticed only at the next signal or at the deadline.
bool NetprocSimulator::waitFor(const std::function<bool()>& condition, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock guard(lock);
    for (;;)
    {
        // The condition reads through the getters, which take the lock: check it outside, and wait for
        // any change after the generation it saw.
        const auto seen = generation;
        guard.unlock();
        if (condition())
            return true;
        guard.lock();
        if (!changed.wait_until(guard, deadline, [&] { return generation != seen; }))
        {
            guard.unlock();
            return condition();
        }
    }
}

// The counter rises under the lock, so a waiter cannot miss the change between testing the
// generation and going to sleep. Callers must not hold the lock.
void NetprocSimulator::signalChange() const
{
    {
        const std::lock_guard guard(lock);
        ++generation;
    }
    changed.notify_all();
}

// A negative connection number enters the event in the common list only.
void NetprocSimulator::record(const std::string& typeName, int connectionNumber)
{
    {
        const std::lock_guard guard(lock);
        events.push_back(typeName);
        if (connectionNumber >= 0)
            eventsByConnection[connectionNumber].push_back(typeName);
    }
    signalChange();
}

std::vector<std::string> NetprocSimulator::receivedEvents() const
{
    const std::lock_guard guard(lock);
    return events;
}

// A connection that has recorded nothing, or does not exist, gives an empty list.
std::vector<std::string> NetprocSimulator::receivedEventsOn(int connectionNumber) const
{
    const std::lock_guard guard(lock);
    const auto found = eventsByConnection.find(connectionNumber);
    return found != eventsByConnection.end() ? found->second : std::vector<std::string>();
}

int NetprocSimulator::countReceived(const std::string& typeName) const
{
    const std::lock_guard guard(lock);
    return int(std::count(events.begin(), events.end(), typeName));
}

int NetprocSimulator::discoveryAnswers() const
{
    const std::lock_guard guard(lock);
    return answeredQueries;
}

std::optional<bool> NetprocSimulator::lastHostSelection() const
{
    const std::lock_guard guard(lock);
    return hostSelection;
}

std::vector<std::int32_t> NetprocSimulator::lastChannelMapping() const
{
    const std::lock_guard guard(lock);
    return channelMapping;
}

std::optional<ReceivedStimulus> NetprocSimulator::lastStimulus() const
{
    const std::lock_guard guard(lock);
    return stimulus;
}

std::vector<float> NetprocSimulator::lastRecording() const
{
    const std::lock_guard guard(lock);
    return recording;
}

std::map<std::int32_t, float> NetprocSimulator::attenuations() const
{
    const std::lock_guard guard(lock);
    return channelAttenuations;
}

// The value max() marks a stimulus held by the holdStimuli fault. Only that value is replaced, so
// a stimulus with a timed end keeps it.
void NetprocSimulator::releaseStimulus()
{
    {
        const std::lock_guard guard(lock);
        if (stimulusEnd == std::chrono::steady_clock::time_point::max())
            stimulusEnd = std::chrono::steady_clock::now();
    }
    signalChange();
}

// Wakes no waiter by itself; handleBody() records the event right afterwards, which does.
void NetprocSimulator::setAttenuation(std::int32_t channel, float value)
{
    const std::lock_guard guard(lock);
    channelAttenuations[channel] = value;
}

// Counts the connections accepted since start(), including those whose peer has gone, as entries
// leave only in stop().
int NetprocSimulator::connectionCount() const
{
    const std::lock_guard guard(lock);
    return int(connections.size());
}

std::uint64_t NetprocSimulator::bytesReceived() const
{
    const std::lock_guard guard(lock);
    return receivedBytes;
}

bool NetprocSimulator::isPlaying() const
{
    const std::lock_guard guard(lock);
    return std::chrono::steady_clock::now() < stimulusEnd;
}

// A datagram is ignored, and not recorded, unless it unpacks to a body with the query's id, sub-id
// 0, a reply name and an endpoint count from 0 to 16.
void NetprocSimulator::discoveryLoop()
{
    std::mt19937 random{std::random_device{}()};
    std::vector<std::uint8_t> datagram(65536);
    while (running)
    {
        if (!readable(udpSocket, pollMs))
            continue;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const auto n = ::recvfrom(udpSocket, datagram.data(), datagram.size(), 0,
                                  reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0)
            continue;
        const auto body = bodyOfDatagram(datagram.data(), std::size_t(n));
        if (!body)
            continue;
        BodyReader in(body->data(), body->size());
        const auto id = in.i32();
        const auto subId = in.i32();
        if (!id || !subId || *id != eventIdOf("ovrin::pnp::QueryPlugAndPlay") || *subId != 0)
            continue;
        const auto replyName = in.text();
        const auto count = in.i32();
        if (!replyName || !count || *count < 0 || *count > 16)
            continue;
        std::vector<std::pair<std::string, int>> replyTo;
        for (int i = 0; i < *count; ++i)
        {
            // A list that breaks off early keeps the endpoints read so far, and these are still
            // answered.
            const auto address = in.text();
            const auto port = in.i32();
            if (!address || !port)
                break;
            replyTo.emplace_back(*address, *port);
        }
        // Recorded before the faults apply, so a silenced query still shows in receivedEvents()
        // but does not count in discoveryAnswers().
        record("ovrin::pnp::QueryPlugAndPlay");
        bool silentDiscovery = false;
        int copies = 1;
        int delayMs = 0;
        {
            const std::lock_guard guard(lock);
            silentDiscovery = faults.silentDiscovery;
            copies = faults.answerCopies;
            delayMs = faults.discoveryDelayMs;
        }
        if (silentDiscovery)
            continue;
        if (delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));

        // One random word is drawn per query. The copies sent under answerCopies are identical
        // bytes, like a datagram duplicated by the network.
        const auto frames = discoveryAnswerFrames(std::uint32_t(random()));
        for (const auto& [address, port] : replyTo)
        {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(std::uint16_t(port));
            if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1)
                continue;
            for (const auto& frame : frames)
                for (int copy = 0; copy < copies; ++copy)
                    ::sendto(udpSocket, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to),
                             sizeof to);
        }
        {
            const std::lock_guard guard(lock);
            ++answeredQueries;
        }
        signalChange();
    }
}

namespace
{
Bytes answerFrame(const std::string& name, const std::string& address,
                  const std::vector<std::pair<std::string, int>>& endpoints, std::uint32_t randomWord)
{
    BodyWriter answer("ovrin::pnp::PlugAndPlayDevice");
    answer.text(name).text(address);
    answer.i32(std::int32_t(endpoints.size()));
    for (const auto& [endpointAddress, port] : endpoints)
        answer.text(endpointAddress).i32(port);
    return udpFrame(answer.bytes(), randomWord);
}
} // namespace

// The endpoints that never accept come first, so a host trying them in order meets those before a
// working one. With one such port 40001, tcpPort 5000 and nothing advertised in the configuration,
// the list is 40001, 5000. Configured endpoints replace the simulator's own.
Bytes NetprocSimulator::discoveryAnswerFrame(std::uint32_t randomWord) const
{
    std::vector<std::pair<std::string, int>> endpoints;
    for (const int port : neverAcceptingPorts)
        endpoints.emplace_back(config.bindAddress, port);
    if (config.advertisedEndpoints.empty())
        endpoints.emplace_back(config.bindAddress, tcpPort);
    endpoints.insert(endpoints.end(), config.advertisedEndpoints.begin(), config.advertisedEndpoints.end());
    const auto address = config.advertisedAddress.empty() ? config.bindAddress : config.advertisedAddress;
    return answerFrame(config.name, address, endpoints, randomWord);
}

// Each extra answer has its own name, port and word, so it looks like another device: with two
// extras and word 100, the frames carry 101 and 102 with names ending in 1 and 2, then 100 for the
// simulator itself.
std::vector<Bytes> NetprocSimulator::discoveryAnswerFrames(std::uint32_t randomWord) const
{
    std::vector<Bytes> frames;
    for (std::size_t i = 0; i < extraPorts.size(); ++i)
        frames.push_back(answerFrame(config.name + " " + std::to_string(i + 1), config.bindAddress,
                                     {{config.bindAddress, extraPorts[i]}},
                                     randomWord + std::uint32_t(i + 1)));
    frames.push_back(discoveryAnswerFrame(randomWord));
    return frames;
}

// The set of listeners is fixed once, as start() has opened them all before this thread runs. The
// sockets that never accept are left out, since accepting from them would free their backlog.
void NetprocSimulator::acceptLoop()
{
    std::vector<pollfd> listeners{{listenSocket, POLLIN, 0}};
    for (const int fd : extraListenSockets)
        listeners.push_back({fd, POLLIN, 0});
    while (running)
    {
        if (::poll(listeners.data(), listeners.size(), pollMs) <= 0)
            continue;
        for (auto& listener : listeners)
        {
            if ((listener.revents & POLLIN) == 0)
                continue;
            const int fd = ::accept(listener.fd, nullptr, nullptr);
            if (fd < 0)
                continue;
            bool slowReader = false;
            {
                const std::lock_guard guard(lock);
                slowReader = faults.readBytesPerSecond > 0;
            }
            if (slowReader)
            {
                // A small window, so that what the host sends backs up instead of filling buffers.
                const int bytes = 16 * 1024;
                ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
            }
            auto connection = std::make_unique<Connection>();
            connection->fd = fd;
            // Taken before the move below, since the thread needs the object after connections
            // owns it. The number is also set before the thread starts, because its records use
            // it.
            auto* raw = connection.get();
            {
                const std::lock_guard guard(lock);
                connection->number = int(connections.size());
                connections.push_back(std::move(connection));
            }
            raw->thread = std::thread([this, raw] { connectionLoop(*raw); });
            signalChange();
        }
    }
}

// TCP keeps no frame boundaries: one frame may need many reads, and one read may bring several
// frames, so bytes gather in pending. A frame is the magic word, a little-endian body length and
// the body. The loop ends when the peer closes, on an error or after stop().
void NetprocSimulator::connectionLoop(Connection& connection)
{
    Bytes pending;
    std::vector<std::uint8_t> buffer(65536);
    while (running)
    {
        {
            // The end of a stimulus is reported once it has played out.
            std::unique_lock guard(lock);
            // Each connection thread makes this check, but the flag flips under the lock, so the
            // end is logged once per stimulus. The lock is released first because log() takes it
            // again.
            if (!stimulusLogged && std::chrono::steady_clock::now() >= stimulusEnd)
            {
                stimulusLogged = true;
                guard.unlock();
                log("stimulus finished");
            }
        }
        if (!readable(connection.fd, pollMs))
            continue;
        int bytesPerSecond = 0;
        {
            const std::lock_guard guard(lock);
            bytesPerSecond = faults.readBytesPerSecond;
        }
        // A slow reader takes a twentieth of its rate at a time, twenty times a second.
        const auto chunk =
            bytesPerSecond > 0 ? std::max<std::size_t>(1, std::size_t(bytesPerSecond) / 20) : buffer.size();
        // At 100000 bytes per second this reads up to 5000 bytes and then sleeps 50 ms. The
        // 65536-byte buffer caps the chunk, so a slow reader never exceeds about 1.3 million bytes
        // per second.
        const auto n = ::recv(connection.fd, buffer.data(), std::min(chunk, buffer.size()), 0);
        if (n <= 0)
            return;
        {
            const std::lock_guard guard(lock);
            receivedBytes += std::uint64_t(n);
        }
        signalChange();
        if (bytesPerSecond > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pending.insert(pending.end(), buffer.begin(), buffer.begin() + n);
        for (;;)
        {
            // Hunt for the magic word; bytes before it are not part of a frame.
            std::size_t start = 0;
            // The search stops when fewer than four bytes are left and keeps them, as they may
            // begin a magic word split between two reads: of 10 bytes without a match, 7 are
            // dropped and 3 stay.
            while (start + 4 <= pending.size() && readLE(pending.data() + start) != tcpMagic)
                ++start;
            if (start > 0)
                pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(start));
            if (pending.size() < 8)
                break;
            const auto length = readLE(pending.data() + 4);
            if (length > maxBody)
            {
                // Dropping one byte breaks the false match, and the hunt resumes at the next, so a
                // real frame inside the skipped bytes is still found.
                pending.erase(pending.begin());
                continue;
            }
            if (pending.size() < 8 + std::size_t(length))
                break;
            const Bytes body(pending.begin() + 8, pending.begin() + 8 + std::ptrdiff_t(length));
            pending.erase(pending.begin(), pending.begin() + 8 + std::ptrdiff_t(length));
            handleBody(connection, body);
        }
    }
}

// The copy holds dropAnswers as it was before the decrement: with 2, the first two answers see 2
// and 1 and are dropped, and the third sees 0 and is sent. The delay holds up this connection's
// thread but no lock.
void NetprocSimulator::answer(Connection& connection, const Bytes& body, bool)
{
    NetprocFaults f;
    {
        const std::lock_guard guard(lock);
        f = faults;
        if (faults.dropAnswers > 0)
            --faults.dropAnswers;
    }
    if (f.silent || f.dropAnswers > 0)
        return;
    if (f.answerDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(f.answerDelayMs));
    const std::lock_guard guard(connection.sendLock);
    sendAll(connection.fd, tcpFrame(body));
}

// Runs on the connection's own thread. A body that is too short for its event returns without a
// record or a reply. Commands are recorded before they are answered, so a host that has the reply
// can rely on finding the event in receivedEvents().
void NetprocSimulator::handleBody(Connection& connection, const Bytes& body)
{
    BodyReader in(body.data(), body.size());
    const auto id = in.i32();
    const auto subId = in.i32();
    if (!id || !subId)
        return;
    const auto name = nameOfEvent(*id);
    NetprocFaults f;
    {
        const std::lock_guard guard(lock);
        f = faults;
    }
    auto commandReply = [&](bool value)
    {
        answer(connection, BodyWriter("velumo::CmdReply").boolean(value).bytes(), true);
    };

    if (name == "velumo::QueryCaps")
    {
        // Recorded even under silentCaps, so that an unanswered query can be told from one that
        // never came.
        record(name, connection.number);
        if (f.silentCaps)
            return;
        BodyWriter reply("velumo::QueryCapsReply");
        reply.i32(1).text(config.name).i32(config.outputChannels).i32(config.sampleRate).i32(config.slots);
        reply.f32(config.maxChannelAttenuation);
        answer(connection, reply.bytes(), false);
    }
    else if (name == "velumo::ChannelMapping")
    {
        const auto count = in.i32();
        // Each entry takes four bytes, so 12 remaining bytes allow a count of 3 but not 4. The
        // loop below reads without checking and depends on this.
        if (!count || *count < 0 || std::size_t(*count) > in.remaining() / 4)
            return;
        std::vector<std::int32_t> mapping;
        for (int i = 0; i < *count; ++i)
            mapping.push_back(*in.i32());
        // An empty refusedMapping refuses nothing. channelMapping keeps the last mapping asked for
        // even if refused, while takenMappings changes only on acceptance, so the earlier mapping
        // of the connection stays in force.
        const bool takes = !f.refuse && (f.refusedMapping.empty() || mapping != f.refusedMapping);
        {
            const std::lock_guard guard(lock);
            channelMapping = mapping;
            if (takes)
                takenMappings[connection.number] = mapping;
        }
        record(name, connection.number);
        commandReply(takes);
    }
    else if (name == "velumo::PlayStimuli")
    {
        ReceivedStimulus played;
        played.bodyBytes = body.size();
        const auto numSamples = in.i32();
        const auto numChannels = in.i32();
        // The product is formed in 64 bits, since 65536 times 65536 would wrap to 0 in 32. It also
        // keeps the resize below from allocating more samples than the body contains.
        if (!numSamples || !numChannels || *numSamples < 0 || *numChannels < 0 ||
            std::uint64_t(*numSamples) * std::uint64_t(*numChannels) > in.remaining() / 4)
            return;
        played.numChannels = *numChannels;
        played.samples.resize(std::size_t(*numSamples) * std::size_t(*numChannels));
        for (auto& sample : played.samples)
            sample = *in.f32();
        const auto flag = in.boolean();
        const auto count = in.i32();
        if (!flag || !count || *count < 0 || std::size_t(*count) > in.remaining() / 4)
            return;
        played.flag = *flag;
        for (int i = 0; i < *count; ++i)
            played.channels.push_back(*in.i32());

        std::string channels;
        for (const auto channel : played.channels)
        {
            if (!channels.empty())
                channels += ",";
            channels += std::to_string(channel);
        }
        std::vector<std::vector<float>> outputs;
        if (room != nullptr && !f.refuse && *numChannels > 0)
        {
            outputs.resize(std::size_t(room->getNumChannels()));
            // The first numSamples values are taken as the first channel, and only that one is
            // rendered, on each listed output the room has. Outputs not listed stay empty. This
            // must happen before played is moved into stimulus.
            const std::vector<float> first(played.samples.begin(), played.samples.begin() + *numSamples);
            for (const auto channel : played.channels)
                if (channel >= 0 && std::size_t(channel) < outputs.size())
                    outputs[std::size_t(channel)] = first;
        }
        {
            const std::lock_guard guard(lock);
            if (!f.refuse)
            {
                // 96000 samples at 48000 Hz last 2000000 microseconds, so the stimulus ends in two
                // seconds. The 64-bit product cannot overflow, and a sample rate of 0 counts as 1.
                // A held stimulus ends through releaseStimulus(), a stop command or the next
                // stimulus.
                stimulusEnd =
                    f.holdStimuli
                        ? std::chrono::steady_clock::time_point::max()
                        : std::chrono::steady_clock::now() +
                              std::chrono::microseconds(std::int64_t(*numSamples) * 1000000 /
                                                        std::max<std::int32_t>(1, config.sampleRate));
                stimulusLogged = false;
                // Until the new rendering is done, lastRecording() gives an empty list rather than
                // the previous stimulus.
                recording.clear();
            }
            // Stored with the stimulus, so that a later mapping does not change what this one
            // reports.
            const auto taken = takenMappings.find(connection.number);
            if (taken != takenMappings.end())
                played.mappingInForce = taken->second;
            stimulus = std::move(played);
        }
        if (!f.refuse)
            log("stimulus started on outputs " + channels);
        record(name, connection.number);
        commandReply(!f.refuse);

        // The room answers while the stimulus plays: the recording is there after the acknowledgement.
        if (!outputs.empty())
        {
            // Rendering delays further commands on this connection, but renderLock is separate
            // from lock, so the getters and other connections go on meanwhile.
            std::vector<float> heard;
            {
                // The room's impulse responses are computed once, at the first stimulus.
                const std::lock_guard guard(renderLock);
                if (renderer == nullptr)
                    renderer = std::make_unique<simroom::OfflineRenderer>(*room, config.listeningPosition,
                                                                          double(config.sampleRate));
                heard = renderer->render(outputs, room->getImpulseResponseLength(double(config.sampleRate)));
            }
            {
                const std::lock_guard guard(lock);
                recording = std::move(heard);
            }
            signalChange();
        }
    }
    else if (name == "velumo::StopStimuli")
    {
        {
            const std::lock_guard guard(lock);
            // Ends a held stimulus as well, because it overwrites the max() value.
            stimulusEnd = std::chrono::steady_clock::now();
        }
        record(name, connection.number);
        commandReply(!f.refuse);
    }
    else if (name == "velumo::QueryStimuliPlaying")
    {
        record(name, connection.number);
        commandReply(isPlaying());
    }
    else if (name == "velumo::ChannelAttenuation")
    {
        const auto channel = in.i32();
        const auto value = in.f32();
        if (!channel || !value)
            return;
        if (!f.refuse)
            setAttenuation(*channel, *value);
        record(name, connection.number);
        commandReply(!f.refuse);
    }
    else if (name == "velumo::QueryChannelAttenuation")
    {
        const auto channel = in.i32();
        if (!channel)
            return;
        // A channel that was never set reports 0.
        float value = 0.0f;
        {
            const std::lock_guard guard(lock);
            const auto found = channelAttenuations.find(*channel);
            if (found != channelAttenuations.end())
                value = found->second;
        }
        record(name, connection.number);
        // The extra report has another channel and value, so a host must match replies by channel:
        // asked for channel 3 at 6.0, it first gets channel 4 at 7.0.
        if (f.otherChannelFirst)
            answer(connection,
                   BodyWriter("velumo::ChannelAttenuation").i32(*channel + 1).f32(value + 1.0f).bytes(),
                   false);
        answer(connection, BodyWriter("velumo::ChannelAttenuation").i32(*channel).f32(value).bytes(), false);
    }
    else if (name == "velumo::HostSelection")
    {
        const auto selected = in.boolean();
        if (!selected)
            return;
        {
            const std::lock_guard guard(lock);
            // No reply is sent for this event. lastHostSelection() stays empty until one arrives,
            // which differs from a received false.
            hostSelection = *selected;
        }
        record(name, connection.number);
    }
    else
    {
        // Unknown events are recorded but get no answer.
        record(name, connection.number);
    }
}

} // namespace velumo::netprocsim
