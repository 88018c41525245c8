#pragma once

// The TCP transport's older SSDP scanner: one socket per IPv4 interface address, a search every
// three seconds, and every first-generation device reported as "TCP:host:port". Nothing in the
// library creates it; it is reached through TcpDeviceConnectionManager::createDeviceScanner when
// the manager is given this factory.

#include "tcp/ConnectionManagers.h"

#include <juce_core/juce_core.h>

#include <string>

namespace ovrinio::legacy
{

/** The SSDP group and port searches are sent to. */
inline constexpr const char* kSsdpGroup = "239.255.255.250";
inline constexpr int kSsdpPort = 1900;

/** Where the searches go: the SSDP group, or (for a test peer on a port of its own) any address. */
struct SearchDestination
{
    juce::String address = kSsdpGroup;
    int port = kSsdpPort;
};

/** The scanner factory for TcpDeviceConnectionManager: a started scanner that reports to the
    listener (not null) until it is deleted. */
TcpDeviceConnectionManager::ScannerFactory scannerFactory(SearchDestination destination = {});

/** The scanner's M-SEARCH request (ST before MAN and MX). */
std::string searchRequest(const std::string& searchTarget, int mx);

/** Decides from a description body whether it describes a first-generation device; on success
    sets connection to "TCP:" + host + ":" + port and name to the friendly name read before the
    deciding element (empty when it comes later). */
bool parseDescription(const std::string& body, const juce::String& host, juce::String& connection,
                      juce::String& name);

/** Fetches the description at location (1000 ms limit, at most 5 redirects, bounded body) and
    parses it. Pool thread. */
bool loadDeviceURL(const juce::String& location, juce::String& connection, juce::String& name);

} // namespace ovrinio::legacy
