/*
 * Receives UDP datagrams on a free loopback port and resends each one to the listeners added so
 * far. The constructor binds the socket and starts one thread, which polls, receives and forwards
 * until the destructor clears the running flag and joins it. The listener list is shared with
 * callers under a mutex.
 */
#include "LoopbackHub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace velumo::netprocsim
{

LoopbackHub::LoopbackHub()
{
    socketFd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The zeroed port lets the system pick a free one, which getsockname then reports.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socketFd < 0 || ::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socketFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    port = ntohs(address.sin_port);
    running = true;
    thread = std::thread([this] { forwardLoop(); });
}

LoopbackHub::~LoopbackHub()
{
    running = false;
    if (thread.joinable())
        thread.join();
    if (socketFd >= 0)
        ::close(socketFd);
}

void LoopbackHub::addListener(const std::string& address, int listenerPort)
{
    const std::lock_guard guard(lock);
    listeners.emplace_back(address, listenerPort);
}

void LoopbackHub::forwardLoop()
{
    std::vector<std::uint8_t> datagram(65536);
    while (running)
    {
        // The 50 ms limit bounds the destructor's wait, as running is read between polls.
        pollfd p{socketFd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const auto n = ::recv(socketFd, datagram.data(), datagram.size(), 0);
        if (n <= 0)
            continue;
        // Sending from a copy keeps addListener() from waiting on the network.
        std::vector<std::pair<std::string, int>> targets;
        {
            const std::lock_guard guard(lock);
            targets = listeners;
        }
        for (const auto& [address, targetPort] : targets)
        {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(std::uint16_t(targetPort));
            if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) == 1)
                ::sendto(socketFd, datagram.data(), std::size_t(n), 0, reinterpret_cast<sockaddr*>(&to),
                         sizeof to);
        }
    }
}

} // namespace velumo::netprocsim
