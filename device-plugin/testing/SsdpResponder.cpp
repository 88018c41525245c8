/*
 * Plays the answering side of SSDP discovery over UDP: a thread waits for M-SEARCH datagrams,
 * records them and sends each prepared reply to the sender. It listens either on a loopback port
 * or on the multicast group. The mutex guards the replies, the recorded searches and the last
 * searcher's address, which other threads set or read through the methods. The destructor wakes
 * the thread through a pipe and joins it before closing the sockets.
 */
#include "SsdpResponder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace ovrinio::testing
{
namespace
{
// The IPv4 multicast address that SSDP defines, used with port 1900.
constexpr const char* kGroup = "239.255.255.250";
} // namespace

SsdpResponder::SsdpResponder(Listening listening)
{
    if (::pipe(stopPipe_) != 0)
        throw std::runtime_error("pipe");
    listener_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Never bound explicitly, so the system gives it a source port at the first send; replies do
    // not come from the port that was searched.
    replySocket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (listening == Listening::loopbackPort)
    {
        // Port zero asks for a free port, read back by getsockname. This way needs no multicast
        // group, so the constructor returns early.
        sockaddr_in own{};
        own.sin_family = AF_INET;
        own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof own;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&own), &length) != 0)
            throw std::runtime_error("responder cannot bind a loopback port");
        port_ = ntohs(own.sin_port);
        thread_ = std::thread([this] { receiveLoop(); });
        return;
    }
    port_ = 1900;
    // Must be set before bind, so that port 1900 can be shared with other sockets that allow it
    // too.
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(1900);
    ::inet_pton(AF_INET, kGroup, &group.sin_addr);
    // On Linux, binding to the group's address rather than to any address lets in only datagrams
    // sent to the group.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&group), sizeof group) != 0)
        throw std::runtime_error("responder cannot bind the SSDP group");
    ip_mreq membership{};
    membership.imr_multiaddr = group.sin_addr;
    // Leaves the choice of interface to the system.
    membership.imr_interface.s_addr = htonl(INADDR_ANY);
    if (::setsockopt(listener_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0)
        throw std::runtime_error("responder cannot join the SSDP group");
    thread_ = std::thread([this] { receiveLoop(); });
}

SsdpResponder::~SsdpResponder()
{
    const char stop = 1;
    (void)!::write(stopPipe_[1], &stop, 1);
    thread_.join();
    ::close(listener_);
    ::close(replySocket_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

void SsdpResponder::setReplies(std::vector<std::string> replies)
{
    const std::lock_guard lock(mutex_);
    replies_ = std::move(replies);
}

std::vector<std::string> SsdpResponder::searches() const
{
    const std::lock_guard lock(mutex_);
    return searches_;
}

bool SsdpResponder::waitForSearches(std::size_t count, int timeoutMs) const
{
    std::unique_lock lock(mutex_);
    // The condition is checked before waiting, so searches that came earlier count: count is the
    // total since construction. False means the time ran out first.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return searches_.size() >= count; });
}

std::string SsdpResponder::lastSearcherHost() const
{
    const std::lock_guard lock(mutex_);
    return searcherHost_;
}

int SsdpResponder::lastSearcherPort() const
{
    const std::lock_guard lock(mutex_);
    return searcherPort_;
}

void SsdpResponder::sendTo(const std::string& text, const std::string& host, int port) const
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(std::uint16_t(port));
    ::inet_pton(AF_INET, host.c_str(), &to.sin_addr);
    ::sendto(replySocket_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

void SsdpResponder::receiveLoop()
{
    // Larger than any UDP payload over IPv4, so no datagram is cut short.
    char buffer[65536];
    for (;;)
    {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        // Checked before the socket, so a stop request wins over searches still queued.
        if (fds[1].revents & POLLIN)
            return;
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const auto n =
            ::recvfrom(listener_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (n <= 0)
            continue;
        const std::string text(buffer, std::size_t(n));
        // The group also carries other SSDP messages, such as NOTIFY; these are neither recorded
        // nor answered.
        if (text.rfind("M-SEARCH", 0) != 0)
            continue;
        char host[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
        std::vector<std::string> replies;
        {
            const std::lock_guard lock(mutex_);
            searches_.push_back(text);
            searcherHost_ = host;
            searcherPort_ = ntohs(from.sin_port);
            // Copied so that sending runs without the lock; setReplies affects only later
            // searches.
            replies = replies_;
        }
        // Comes before the sending, so waitForSearches may return while replies are still on their
        // way out.
        changed_.notify_all();
        for (const auto& reply : replies)
            sendTo(reply, host, ntohs(from.sin_port));
    }
}

std::string ssdpReply(const std::string& location, const std::string& usn, const std::string& searchTarget)
{
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: " + location +
           "\r\nSERVER: Linux/5.10 UPnP/1.0 test/1.0\r\nST: " + searchTarget + "\r\nUSN: " + usn + "\r\n\r\n";
}

} // namespace ovrinio::testing
