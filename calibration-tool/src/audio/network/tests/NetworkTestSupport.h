#pragma once

#include "LoopbackHub.h"
#include "NetprocSimulator.h"
#include "audio/network/PlugAndPlayClient.h"
#include "audio/network/VelumoPluginDevice.h"
#include "ipc/TcpConnection.h"

#include <functional>
#include <memory>
#include <string>

namespace nettest
{
/** A simulated processor on 127.0.0.1 with system-chosen ports and no room rendering unless asked. */
velumo::netprocsim::NetprocConfig loopbackProcessor(const std::string& name = "Sim Processor");

/** A simulated processor as a host of its own at a loopback address such as 127.0.0.2. */
velumo::netprocsim::NetprocConfig loopbackProcessorAt(const std::string& name, const std::string& address);

/** Discovery whose queries go to a hub that passes them on to every processor added to it. */
ovrin::pnp::DiscoveryOptions hubDiscovery(const velumo::netprocsim::LoopbackHub& hub);

/** Discovery that queries one simulated processor over loopback: its query port, a reply port the
    system picks, and 127.0.0.1 as interface and destination. */
ovrin::pnp::DiscoveryOptions loopbackDiscovery(const velumo::netprocsim::NetprocSimulator& processor);

/** A simulated processor and a device connected to it directly (without discovery). */
class ConnectedDevice
{
public:
    explicit ConnectedDevice(velumo::netprocsim::NetprocConfig config = loopbackProcessor(),
                             ProcessorTimeouts timeouts = {});

    /** The device's last error text; empty when none. */
    std::string lastError() const;

    velumo::netprocsim::NetprocSimulator processor;
    ovrin::ipc::TcpConnection connection{5};
    VelumoPluginDevice device;
};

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
