#pragma once

#include "NetprocSimulator.h"
#include "audio/network/PlugAndPlayClient.h"

#include <functional>
#include <memory>
#include <string>

namespace nettest
{
/** A simulated processor on 127.0.0.1 with system-chosen ports and no room rendering unless asked. */
velumo::netprocsim::NetprocConfig loopbackProcessor(const std::string& name = "Sim Processor");

/** Discovery that queries one simulated processor over loopback: its query port, a reply port the
    system picks, and 127.0.0.1 as interface and destination. */
ovrin::pnp::DiscoveryOptions loopbackDiscovery(const velumo::netprocsim::NetprocSimulator& processor);

/** Two network namespaces joined by a veth pair: "host" 10.213.<n>.1/24 and "peer" 10.213.<n>.2/24,
    each with a default route over the link (so that broadcasts leave). Needs root and iproute2;
    available() is false otherwise. Everything is deleted again by the destructor. */
class NamespacePair
{
public:
    NamespacePair();
    ~NamespacePair();
    NamespacePair(const NamespacePair&) = delete;
    NamespacePair& operator=(const NamespacePair&) = delete;

    bool available() const { return ready; }
    std::string hostAddress() const;
    std::string peerAddress() const;

    /** Runs work on a thread that has entered the host or the peer namespace; sockets and threads
        made there stay in that namespace. */
    void inHost(const std::function<void()>& work) const { runIn(hostName, work); }
    void inPeer(const std::function<void()>& work) const { runIn(peerName, work); }

private:
    static void runIn(const std::string& name, const std::function<void()>& work);
    std::string hostName, peerName, subnet;
    bool ready = false;
};
} // namespace nettest
