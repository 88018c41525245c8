#pragma once

#include "audio/network/PlugAndPlayClient.h"
#include "audio/network/VelumoPluginDevice.h"

#include <velumo_io/Plugin.h>

#include <memory>
#include <vector>

/**
    The built-in plug-in for network audio processors: finds them with plug-and-play discovery, opens
    one message-library TCP connection to each and presents each as a VelumoPluginDevice.

    Only endpoints at the address an answer came from are used, so an answer cannot steer a
    connection to a third host; a processor that cannot be reached, or does not say what it is within
    the time limit, is left out. Scanning runs on the rescan worker and blocks for about a second plus
    the connection time of each processor.
*/
class VelumoPlugin : public velumo_io::Plugin
{
public:
    static constexpr int searchTimeMs = 1000;
    static constexpr int connectTimeoutMs = 3000;
    static constexpr int connectionThreadPriority = 5;

    explicit VelumoPlugin(ovrin::pnp::DiscoveryOptions options = {});
    /** Deletes every device, then its connection. */
    ~VelumoPlugin() override;

    const char* type() const override { return "Plugins"; }
    const char* manufacturer() const override;
    const char* version() const override;
    const char* date() const override { return "Apr  3 2017"; }
    /** Replaces the devices by those found now. Returns true. Rescan worker. */
    bool scanForDevices() override;
    bool enumDevices(unsigned int index, velumo_io::Device** device) const override;

    /** Discovery alone: the answers of one search, de-duplicated, with endpoints at their senders'
        addresses only. Caller's thread. */
    static std::vector<ovrin::pnp::PlugAndPlayDevice> discover(const ovrin::pnp::DiscoveryOptions& options,
                                                               int durationMs = searchTimeMs);

private:
    struct Entry
    {
        std::unique_ptr<ovrin::ipc::TcpConnection> connection;
        std::unique_ptr<VelumoPluginDevice> device; // declared last: destroyed before its connection
    };

    void clearDevices();

    const ovrin::pnp::DiscoveryOptions options;
    std::vector<Entry> entries;
};
