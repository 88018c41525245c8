#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velumo::netprocsim
{

/**
    Stands in for a network's broadcast on the loopback interface, where every 127.x.y.z address can
    be a host of its own: every datagram sent to the hub's port is passed on, unchanged, to each
    listener added (for example simulated processors at 127.0.0.2, 127.0.0.3, ... on their query
    ports). Each of them answers the query's reply endpoint directly, from its own address.

    One thread forwards; it ends in the destructor.
*/
class LoopbackHub
{
public:
    LoopbackHub();
    ~LoopbackHub();
    LoopbackHub(const LoopbackHub&) = delete;
    LoopbackHub& operator=(const LoopbackHub&) = delete;

    /** The port on 127.0.0.1 that queries are sent to; 0 when the hub could not bind. */
    int getPort() const { return port; }
    /** Adds a listener; any thread. */
    void addListener(const std::string& address, int listenerPort);

private:
    void forwardLoop();

    int socketFd = -1;
    int port = 0;
    std::atomic<bool> running{false};
    std::mutex lock;
    std::vector<std::pair<std::string, int>> listeners;
    std::thread thread;
};

} // namespace velumo::netprocsim
