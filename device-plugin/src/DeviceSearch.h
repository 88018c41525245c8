#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace ovrinio
{

/** One device to be made by a scan. */
struct UPnPDevice
{
    /** 1 first generation, 2 second generation; any other value is skipped. */
    std::uint32_t version = 0;
    /** Dotted IPv4 address. */
    std::string host;
    /** TCP port of the device's protocol or service, 1 to 65535. */
    std::uint16_t port = 0;
    /** Friendly name from the description; empty for a device given by address. */
    std::string name;
};

/** Search results by USN, in byte-wise ascending USN order; the first record for a USN stays. */
using SearchResults = std::map<std::string, UPnPDevice>;

/** Searches the network for `target` during `timeout` and returns what it found. Blocks the
    caller's thread for the whole time; never throws. */
using DeviceSearch =
    std::function<SearchResults(const std::string& target, std::chrono::milliseconds timeout)>;

/** The SSDP search through the discovery session: a search every three seconds until the time is
    up, then the session is destroyed, which waits for the description fetches still running.
    Nothing is sent when timeout is zero or less. */
SearchResults searchBySsdp(const std::string& target, std::chrono::milliseconds timeout);

} // namespace ovrinio
