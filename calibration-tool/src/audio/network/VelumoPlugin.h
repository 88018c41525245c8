#pragma once

#include "audio/network/PlugAndPlayClient.h"
#include "audio/network/ProcessorScan.h"
#include "audio/network/VelumoPluginDevice.h"

#include <velumo_io/Plugin.h>

#include <vector>

/**
    The built-in plug-in for network audio processors: finds them with plug-and-play discovery, opens
    one message-library TCP connection to each and presents each as a VelumoPluginDevice.

    Only endpoints at the address an answer came from are used, so an answer cannot steer a
    connection to a third host; a processor that cannot be reached, or does not say what it is within
    the time limit, is left out. A scan runs on the rescan worker and ends within the scan time of its
    limits (the search time plus a few seconds), whatever the processors do.
*/
class VelumoPlugin : public velumo_io::Plugin
{
public:
    explicit VelumoPlugin(ovrin::pnp::DiscoveryOptions options = {}, ProcessorScanLimits limits = {});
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
    static std::vector<ovrin::pnp::PlugAndPlayDevice>
    discover(const ovrin::pnp::DiscoveryOptions& options,
             int durationMs = ProcessorScanLimits{}.searchTimeMs);

private:
    void clearDevices();

    const ovrin::pnp::DiscoveryOptions options;
    const ProcessorScanLimits limits;
    std::vector<ConnectedProcessor> entries;
};
